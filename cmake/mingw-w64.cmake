# Cross build for Windows with Debian's mingw-w64, for the MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR that the
# toolchain file of each target sets. The -posix compilers give std::thread and std::mutex; the runtime is linked
# in statically so that every .exe runs alone. Tests run under Wine, each build tree with a Wine prefix of its
# own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# Libraries and headers come from the mingw-w64 tree only; host programs (ffmpeg, python) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Header-only libraries of the host (CLI11, nlohmann/json) and GoogleTest built from Debian's sources.
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/windows CACHE PATH "")
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/windows CACHE PATH "")
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/windows CACHE PATH "")

# Debian puts its Wine loaders outside PATH: wine64 (package wine64) runs 64-bit programs alone, wine (package
# wine32) 32-bit ones.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  find_program(WINE_LOADER NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
else()
  find_program(WINE_LOADER NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
endif()
if(WINE_LOADER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${WINE_LOADER} ${CMAKE_BINARY_DIR}/wine-prefix)
endif()
