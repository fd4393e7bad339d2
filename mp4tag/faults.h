// A test seam: every step that changes a file on disk passes through
// FaultPoint first, so that a test can end the process or fail the step there.
#pragma once

namespace mp4tag {

// `Step` names the kind of step: "create" (an undo journal), "write", "copy", "truncate", "sync", "link",
// "rename", "insert", "collapse", "unlink".
using TFaultHook = void (*)(const char* Step);

void SetFaultHook(TFaultHook Hook);
void FaultPoint(const char* Step);

}  // namespace mp4tag
