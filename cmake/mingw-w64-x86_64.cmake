# Cross build for 64-bit Windows with Debian's mingw-w64. The -posix compilers give std::thread and std::mutex;
# the runtime is linked in statically so that every .exe runs alone. Tests run under Wine, each build tree
# with a Wine prefix of its own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
