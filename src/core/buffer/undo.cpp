#include "core/buffer/buffer.h"

namespace velto::buffer {

namespace {

bool isInsertion(const edit& e) { return !e.store && e.old.empty(); }
bool isDeletion(const edit& e) { return !e.store && e.inserted.empty(); }
bool oneLine(const std::string& s) { return s.find('\n') == std::string::npos; }

}  // namespace

void Buffer::record(edit e) {
  redo_.clear();
  if (!(coalesce_ && mergeIntoLast(e))) {
    e.id = ++nextId_;
    undo_.push_back(std::move(e));
    while (undo_.size() > MaxUndo) {
      baseId_ = undo_.front().id;  // undoing everything now stops at this text
      undo_.pop_front();
    }
  }
  coalesce_ = false;
}

bool Buffer::mergeIntoLast(const edit& e) {
  if (undo_.empty() || e.store) return false;
  edit& l = undo_.back();
  if (isInsertion(l) && isInsertion(e) && oneLine(l.inserted) && oneLine(e.inserted) &&
      e.rng.Start == l.cursorAfter) {
    l.inserted += e.inserted;
    l.cursorAfter = e.cursorAfter;
    l.id = ++nextId_;
    return true;
  }
  if (isDeletion(l) && isDeletion(e) && oneLine(l.old) && oneLine(e.old) && e.rng.End == l.rng.Start) {
    l.old.insert(0, e.old);
    l.rng.Start = e.rng.Start;
    l.cursorAfter = e.cursorAfter;
    l.id = ++nextId_;
    return true;
  }
  return false;
}

void Buffer::clearHistory() {
  undo_.clear();
  redo_.clear();
  coalesce_ = false;
  baseId_ = ++nextId_;
}

bool Buffer::Undo() {
  if (undo_.empty()) return false;
  edit r = std::move(undo_.back());
  undo_.pop_back();
  if (r.store) {
    swapLines(*r.store, r.rng.Start.Line, r.cursorAfter.Line, r.rng.End.Line);
  } else {
    splice(r.rng.Start, endOf(r.rng.Start, r.inserted), r.old);
  }
  cursor_ = Clamp(r.cursorBefore);
  redo_.push_back(std::move(r));
  // Back at the text last loaded or saved, the buffer is no longer modified.
  modified_ = textId() != savedId_;
  anchor_.reset();
  coalesce_ = false;
  return true;
}

bool Buffer::Redo() {
  if (redo_.empty()) return false;
  edit r = std::move(redo_.back());
  redo_.pop_back();
  if (r.store) {
    swapLines(*r.store, r.rng.Start.Line, r.rng.End.Line, r.cursorAfter.Line);
  } else {
    splice(r.rng.Start, r.rng.End, r.inserted);
  }
  cursor_ = Clamp(r.cursorAfter);
  undo_.push_back(std::move(r));
  modified_ = textId() != savedId_;
  anchor_.reset();
  coalesce_ = false;
  return true;
}

}  // namespace velto::buffer
