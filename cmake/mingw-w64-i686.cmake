# 32-bit Windows, tested under 32-bit Wine (Debian's wine32, from its i386 architecture).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
