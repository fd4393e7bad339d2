// Runs a save that fails or dies at a chosen step: every step that changes a file passes a fault point
// (mp4tag/faults.h), and the hooks here end the process or raise an error there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "saveroute.h"

namespace testsupport {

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

// While it lives, a save learns that the file and its file system deny these facts, as a file system
// without unnamed files (Journals), without block inserts (tmpfs, btrfs: BlockInserts) or without shared
// extents (ext4: Clones) does, and chooses its route accordingly. Nested ones add up.
class TDeny {
 public:
  explicit TDeny(std::vector<mp4tag::TSaveFact> facts);
  ~TDeny();
  TDeny(const TDeny&) = delete;
  TDeny& operator=(const TDeny&) = delete;

 private:
  std::vector<mp4tag::TSaveFact> facts_;
};

// The two denials most tests need: a file system without block inserts, a folder without unnamed files.
class TNoBlockInserts : public TDeny {
 public:
  TNoBlockInserts() : TDeny({mp4tag::TSaveFact::BlockInserts}) {}
};
class TNoUndoJournals : public TDeny {
 public:
  TNoUndoJournals() : TDeny({mp4tag::TSaveFact::Journals}) {}
};

}  // namespace testsupport
