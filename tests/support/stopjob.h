// Stopping a job for good at a fault point, which each system does its own way: a forked child that ends at
// once (stopjob_posix.cpp), or a thread that is parked and whose files are closed (stopjob_win32.cpp). The rest
// of the fault steps (faultsteps.cpp) is the same everywhere.
#pragma once

#include <functional>

#include "faults.h"

namespace testsupport {

// Runs `job` with flushes skipped (it is stopped, not the machine) and stops it at the first fault point for
// which `stopHere` is true, unwinding nothing, its files closed as the end of a process closes them. True when
// it stopped there, false when it ended first (a job that fails the test).
bool StopsAt(const std::function<bool(const char*)>& stopHere, const std::function<void()>& job);

}  // namespace testsupport
