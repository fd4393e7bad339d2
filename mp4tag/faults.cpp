/*
 * Passes step names to one process-wide hook, if set.
 */
#include "mp4tag/faults.h"

#include <atomic>

namespace mp4tag {

namespace {

std::atomic<TFaultHook> hook{nullptr};

}  // namespace

void SetFaultHook(TFaultHook Hook) { hook = Hook; }

void FaultPoint(const char* Step) {
  // Loaded once, so a concurrent reset cannot null it before the call.
  if (const TFaultHook h = hook.load()) h(Step);
}

}  // namespace mp4tag
