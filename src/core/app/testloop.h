// Test helper: the application's loop over the events a test queued, without
// waiting: tick, layout and draw, then each event followed by the same.
#pragma once

#include "core/app/app.h"
#include "core/term/sim_screen.h"

namespace velto::app {

inline void RunQueued(App& app, term::SimScreen& screen) {
  app.tick();
  app.layout();
  app.draw();
  while (auto ev = screen.PollEvent()) {
    app.handle(*ev);
    if (app.Quitting()) return;
    app.tick();
    app.layout();
    app.draw();
  }
}

}  // namespace velto::app
