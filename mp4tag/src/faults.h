// A test seam: every step that changes a file on disk passes through
// FaultPoint first (the file operations of fileops.h see to it), so that a test can end the process or fail the
// step there.
#pragma once

namespace mp4tag {

struct TSaveFacts;

// `Step` names the kind of step: "create" (a new file), "write", "copy", "truncate", "sync", "link",
// "rename", "insert", "collapse", "unlink", "mark".
using TFaultHook = void (*)(const char* Step);

void SetFaultHook(TFaultHook Hook);
void FaultPoint(const char* Step);

// A test seam: a save hands the facts it learnt about the file to this hook before it chooses its route, so
// that a test can deny what a file system would deny (unnamed files, block inserts, clones).
using TSaveFactsHook = void (*)(TSaveFacts& Facts);
void SetSaveFactsHook(TSaveFactsHook Hook);
void AdjustSaveFacts(TSaveFacts& Facts);

// A process that a test is about to kill skips the flushes of files and folders: they cost most of its time
// and prove nothing when the process, not the machine, stops. Power-cut tests must keep them.
void SetSkipFlushes(bool Skip);
bool FlushesSkipped();

}  // namespace mp4tag
