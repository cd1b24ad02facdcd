#include "core/app/dialogs.h"

#include <gtest/gtest.h>

namespace velto::app {
namespace {

const ui::Rect kScreen{0, 0, 80, 25};

ui::Rect rel(const ui::Dialog& d, const ui::Widget& w) {
  ui::Rect r = w.Bounds();
  return {r.X - d.Bounds().X, r.Y - d.Bounds().Y, r.W, r.H};
}

TEST(StandardDialogs, MessageSizeAndButton) {
  auto d = NewMessageDialog("Note", "one\ntwo\nthree", kScreen);
  EXPECT_EQ(d->Bounds(), (ui::Rect{16, 8, 48, 9}));
  ASSERT_EQ(d->Controls().size(), 4u);
  EXPECT_EQ(rel(*d, *d->Controls()[3]), (ui::Rect{21, 6, 6, 1}));
  EXPECT_EQ(rel(*d, *d->Controls()[1]), (ui::Rect{3, 3, 42, 1}));
  d->HandleKey({term::Key::Enter, 0, 0});
  EXPECT_EQ(d->Result(), ui::ResultOK);
}

TEST(StandardDialogs, ConfirmButtonsAndResults) {
  struct Case {
    term::KeyEvent key;
    int result;
  } cases[] = {
      {{term::Key::Enter, 0, 0}, ui::ResultOK},
      {{term::Key::Rune, U'n', term::ModAlt}, ui::ResultNo},
      {{term::Key::Rune, U'c', term::ModAlt}, ui::ResultCancel},
      {{term::Key::Esc, 0, 0}, ui::ResultCancel},
  };
  for (const auto& c : cases) {
    auto d = NewConfirmDialog("Close", "Save changes?", kScreen);
    EXPECT_EQ(d->Bounds(), (ui::Rect{16, 8, 48, 8}));
    EXPECT_EQ(rel(*d, *d->Controls()[2]), (ui::Rect{18, 5, 6, 1}));
    d->HandleKey(c.key);
    EXPECT_EQ(d->Result(), c.result);
  }
}

TEST(StandardDialogs, ChoiceListScrollsAndChooses) {
  std::vector<std::string> items;
  for (int i = 0; i < 20; ++i) items.push_back("item " + std::to_string(i));
  auto c = NewChoiceDialog("Theme", items, 15, kScreen);
  EXPECT_EQ(c.dialog->Bounds().H, 18);
  EXPECT_EQ(c.dialog->Bounds().W, 44);
  EXPECT_EQ(c.list->Bounds().H, 12);
  EXPECT_EQ(c.list->Selected(), 15);
  c.dialog->HandleKey({term::Key::Down, 0, 0});
  c.dialog->HandleKey({term::Key::Enter, 0, 0});  // the list chooses
  EXPECT_EQ(c.dialog->Result(), ui::ResultOK);
  EXPECT_EQ(c.list->Selected(), 16);
}

TEST(StandardDialogs, OutputOnANarrowScreen) {
  auto o = NewOutputDialog("npm test", {"a", "b"}, {0, 0, 30, 20});
  EXPECT_EQ(o.dialog->Bounds(), (ui::Rect{-5, 3, 40, 14}));
  EXPECT_EQ(rel(*o.dialog, *o.list), (ui::Rect{3, 2, 34, 8}));
  auto big = NewOutputDialog("x", {}, {0, 0, 200, 60});
  EXPECT_EQ(big.dialog->Bounds().W, 100);
  EXPECT_EQ(big.dialog->Bounds().H, 24);
}

TEST(StandardDialogs, PromptFindAndParameters) {
  auto p = NewPromptDialog("Go to line", "Line number:", "12", kScreen);
  EXPECT_EQ(p.input->Text(), "12");
  EXPECT_EQ(p.input->CursorIndex(), 2);
  auto f = NewFindDialog("needle", true, kScreen);
  EXPECT_EQ(f.Dialog()->Title(), "Find");
  EXPECT_EQ(f.Dialog()->Bounds().H, 10);
  EXPECT_EQ(f.Needle(), "needle");
  EXPECT_TRUE(f.MatchCase());
  f.Dialog()->HandleKey({term::Key::Rune, U'n', term::ModAlt});  // Ca~n~cel
  EXPECT_EQ(f.Dialog()->Result(), ui::ResultCancel);
  auto pd = NewParametersDialog("Run", {"script", "args"}, {{"args", "--fast"}}, kScreen);
  EXPECT_EQ(pd.Dialog()->Bounds().H, 10);
  const auto& cs = pd.Dialog()->Controls();
  EXPECT_EQ(rel(*pd.Dialog(), *cs[1]).Y, 3);
  EXPECT_EQ(rel(*pd.Dialog(), *cs[3]).Y, 5);
  EXPECT_EQ(rel(*pd.Dialog(), *cs[4]).Y, 7);
  pd.Dialog()->HandleKey({term::Key::Rune, U'm', 0});
  auto values = pd.Values();
  EXPECT_EQ(values["script"], "m");
  EXPECT_EQ(values["args"], "--fast");
}

}  // namespace
}  // namespace velto::app
