// A test seam: every step that changes a file on disk passes through
// FaultPoint first, so that a test can end the process or fail the step there.
#pragma once

namespace mp4tag {

// `Step` names the kind of step: "create" (an undo journal), "write", "copy", "truncate", "sync", "link",
// "rename", "insert", "collapse", "unlink".
using TFaultHook = void (*)(const char* Step);

void SetFaultHook(TFaultHook Hook);
void FaultPoint(const char* Step);

// A process that a test is about to kill skips the flushes of files and folders: they cost most of its time
// and prove nothing when the process, not the machine, stops. Power-cut tests must keep them.
void SetSkipFlushes(bool Skip);
bool FlushesSkipped();

}  // namespace mp4tag
