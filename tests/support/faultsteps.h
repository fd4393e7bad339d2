// Runs a save that fails or dies at a chosen step: every step that changes a file passes a fault point
// (mp4tag/faults.h), and the hooks here end the process or raise an error there.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A TNoBlockInserts or TNoUndoJournals alive while these run keeps refusing as it does.
//
// Runs `job` in a child process that ends at once (_exit, nothing flushed or cleaned up) at the `step`th
// fault point it passes, counting from 1; the child skips flushes (mp4tag::SetSkipFlushes). True when it
// died there; false when `job` ended first (a child that ends any other way fails the test).
bool DiesAtStep(int step, const std::function<void()>& job);

// The same, dying at the first fault point behind the first one named `step`.
bool DiesAfterStep(const char* step, const std::function<void()>& job);

// Runs `job` here with the `step`th fault point raising EStreamError. True when that step was reached (the
// error is then expected to pass out of `job`, else the test fails); false when `job` ended first.
bool FailsAtStep(int step, const std::function<void()>& job);

// Runs `job` here and returns the kinds of the fault points it passed, in order ("create", "write", ...).
std::vector<std::string> StepsOf(const std::function<void()>& job);

// While it lives, a block insert is refused as a file system without block inserts (tmpfs, btrfs) refuses
// it, so saves go the way they go there.
class TNoBlockInserts {
 public:
  TNoBlockInserts();
  ~TNoBlockInserts();
  TNoBlockInserts(const TNoBlockInserts&) = delete;
  TNoBlockInserts& operator=(const TNoBlockInserts&) = delete;
};

// While it lives, no undo journal can be made, as in a directory that cannot hold unnamed files: the saves
// that change a file where it stands (block inserts, rewriting the end) are refused, so a save that does not
// fit in place writes the whole new file beside the old one and renames it over.
class TNoUndoJournals {
 public:
  TNoUndoJournals();
  ~TNoUndoJournals();
  TNoUndoJournals(const TNoUndoJournals&) = delete;
  TNoUndoJournals& operator=(const TNoUndoJournals&) = delete;
};

}  // namespace testsupport
