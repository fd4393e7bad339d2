/*
 * Steers saves through two hooks. The fault hook gets the name of each step and asks a predicate
 * whether to stop there: the Dies functions hand theirs to StopsAt, while FailsAtStep and StepsOf
 * put theirs in endHere for FailHook. The facts hook clears whatever the TDeny flags name. The
 * predicate and the flags are globals, so two such runs must not overlap.
 */
#include "tests/support/faultsteps.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "faults.h"
#include "mp4tag/stream.h"
#include "saveroute.h"
#include "tests/support/stopjob.h"

namespace testsupport {

namespace {

// What the failure hook decides by; set before the hook is.
std::function<bool(const char*)> endHere;

void FailHook(const char* step) {
  if (endHere(step)) throw mp4tag::EStreamError(std::string("Injected failure at a \"") + step + "\" step");
}

// The facts denied by the TDeny objects alive.
bool denyJournals = false;
bool denyBlockInserts = false;
bool denyClones = false;

void DenyFacts(mp4tag::TSaveFacts& facts) {
  if (denyJournals) facts.Journals = false;
  if (denyBlockInserts) facts.BlockInserts = false;
  if (denyClones) facts.Clones = false;
}

// Hands out the flag itself, so the constructor and destructor of TDeny can set and clear it
// through the same lookup.
bool& Denied(mp4tag::TSaveFact fact) {
  switch (fact) {
    case mp4tag::TSaveFact::Journals: return denyJournals;
    case mp4tag::TSaveFact::BlockInserts: return denyBlockInserts;
    case mp4tag::TSaveFact::Clones: return denyClones;
    case mp4tag::TSaveFact::Renames: break;
  }
  throw std::logic_error("a test cannot deny renames: give the file a second hard link instead");
}

// Runs `job` until it is stopped at the first fault point for which `when` is true.
bool DiesWhen(const std::function<bool(const char*)>& when, const std::function<void()>& job) {
  return StopsAt(when, job);
}

}  // namespace

bool DiesAtStep(int step, const std::function<void()>& job) {
  return DiesWhen([step, passed = 0](const char*) mutable { return ++passed == step; }, job);
}

bool DiesAfterStep(const char* step, const std::function<void()>& job) {
  return DiesWhen([step, seen = false](const char* now) mutable {
    if (seen) return true;
    // The named step itself still goes through; the next point, whatever its name, stops the job.
    // If the named step is the last, nothing does.
    seen = std::strcmp(now, step) == 0;
    return false;
  }, job);
}

bool FailsAtStep(int step, const std::function<void()>& job) {
  int passed = 0;
  // Equality makes just one point fail: points passed during cleanup after the error are counted
  // but go through, which is why `reached` compares with >=.
  endHere = [&](const char*) { return ++passed == step; };
  mp4tag::SetFaultHook(FailHook);
  bool raised = false;
  try {
    job();
  } catch (const mp4tag::EStreamError&) {
    raised = true;
  }
  // The hook goes first, since FailHook would otherwise call an empty endHere.
  mp4tag::SetFaultHook(nullptr);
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
    // The predicate refers to the local `steps`, so it must be gone before the error leaves this
    // function.
    mp4tag::SetFaultHook(nullptr);
    endHere = nullptr;
    throw;
  }
  mp4tag::SetFaultHook(nullptr);
  endHere = nullptr;
  return steps;
}

TDeny::TDeny(std::vector<mp4tag::TSaveFact> facts) : facts_(std::move(facts)) {
  for (const mp4tag::TSaveFact fact : facts_) Denied(fact) = true;
  mp4tag::SetSaveFactsHook(DenyFacts);
}

// The hook stays installed; with all flags false it leaves the facts as they are.
TDeny::~TDeny() {
  for (const mp4tag::TSaveFact fact : facts_) Denied(fact) = false;
}

}  // namespace testsupport
