/*
 * Holds the test hooks and the flush switch as process-wide atomics, null or false until a setter
 * stores into them, so threads share one setting without a lock.
 */
#include "faults.h"

#include <atomic>

namespace mp4tag {

namespace {

std::atomic<TFaultHook> hook{nullptr};
std::atomic<TSaveFactsHook> factsHook{nullptr};
std::atomic<bool> skipFlushes{false};

}  // namespace

void SetFaultHook(TFaultHook Hook) { hook = Hook; }

void FaultPoint(const char* Step) {
  // Loaded once into a local, so a reset to null on another thread cannot fall between the test
  // and the call.
  if (const TFaultHook h = hook.load()) h(Step);
}

void SetSaveFactsHook(TSaveFactsHook Hook) { factsHook = Hook; }

void AdjustSaveFacts(TSaveFacts& Facts) {
  if (const TSaveFactsHook h = factsHook.load()) h(Facts);
}

void SetSkipFlushes(bool Skip) { skipFlushes = Skip; }

bool FlushesSkipped() { return skipFlushes.load(); }

}  // namespace mp4tag
