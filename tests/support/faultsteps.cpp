#include "tests/support/faultsteps.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "faults.h"
#include "mp4tag/stream.h"
#include "tests/support/stopjob.h"

namespace testsupport {

namespace {

// What the failure hook decides by; set before the hook is.
std::function<bool(const char*)> endHere;
// A TNoBlockInserts or TNoUndoJournals alive: its refusal comes first, so a save stopped at a step goes the
// way it goes under that refusal.
mp4tag::TFaultHook refusal = nullptr;

void FailHook(const char* step) {
  if (refusal != nullptr) refusal(step);
  if (endHere(step)) throw mp4tag::EStreamError(std::string("Injected failure at a \"") + step + "\" step");
}

void RefuseInsertHook(const char* step) {
  if (std::strcmp(step, "insert") == 0) throw mp4tag::EStreamError("Block inserts refused", EOPNOTSUPP);
}

void RefuseJournalHook(const char* step) {
  if (std::strcmp(step, "create") == 0) throw mp4tag::EStreamError("Unnamed files refused", EOPNOTSUPP);
}

// Makes `hook` the refusal in force (none for null), alone or beneath a death or failure run.
void Refuse(mp4tag::TFaultHook hook) {
  refusal = hook;
  mp4tag::SetFaultHook(hook);
}

// Runs `job` until it is stopped at the first fault point for which `when` is true, under the refusal in force.
bool DiesWhen(const std::function<bool(const char*)>& when, const std::function<void()>& job) {
  return StopsAt([when](const char* step) mutable {
    if (refusal != nullptr) refusal(step);
    return when(step);
  }, refusal, job);
}

}  // namespace

bool DiesAtStep(int step, const std::function<void()>& job) {
  return DiesWhen([step, passed = 0](const char*) mutable { return ++passed == step; }, job);
}

bool DiesAfterStep(const char* step, const std::function<void()>& job) {
  return DiesWhen([step, seen = false](const char* now) mutable {
    if (seen) return true;
    seen = std::strcmp(now, step) == 0;
    return false;
  }, job);
}

bool FailsAtStep(int step, const std::function<void()>& job) {
  int passed = 0;
  endHere = [&](const char*) { return ++passed == step; };
  mp4tag::SetFaultHook(FailHook);
  bool raised = false;
  try {
    job();
  } catch (const mp4tag::EStreamError&) {
    raised = true;
  }
  mp4tag::SetFaultHook(refusal);
  endHere = nullptr;
  const bool reached = passed >= step;
  EXPECT_EQ(raised, reached) << "step " << step;
  return reached;
}

std::vector<std::string> StepsOf(const std::function<void()>& job) {
  std::vector<std::string> steps;
  endHere = [&](const char* step) {
    steps.emplace_back(step);
    return false;
  };
  mp4tag::SetFaultHook(FailHook);
  try {
    job();
  } catch (...) {
    mp4tag::SetFaultHook(refusal);
    endHere = nullptr;
    throw;
  }
  mp4tag::SetFaultHook(refusal);
  endHere = nullptr;
  return steps;
}

TNoBlockInserts::TNoBlockInserts() { Refuse(RefuseInsertHook); }

TNoBlockInserts::~TNoBlockInserts() { Refuse(nullptr); }

TNoUndoJournals::TNoUndoJournals() { Refuse(RefuseJournalHook); }

TNoUndoJournals::~TNoUndoJournals() { Refuse(nullptr); }

}  // namespace testsupport
