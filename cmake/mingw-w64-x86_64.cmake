# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model, which has std::thread; the win32 model has none in GCC 12). The
# compilers are named with their -posix suffix so the result does not depend on
# update-alternatives.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VOSGRAVE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VOSGRAVE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOSGRAVE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VOSGRAVE_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VOSGRAVE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable that imports only system DLLs: no libstdc++, libgcc or
# winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine, through a runner that keeps wine's own
# long-lived processes off ctest's pipes and never lets wine's debugger decide
# the exit code of a crash (cmake/run-under-wine.sh).
find_program(VOSGRAVE_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_program(VOSGRAVE_WINE NAMES wine64 wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT VOSGRAVE_WINE)
  message(FATAL_ERROR "wine64 not found: run scripts/install-deps.sh windows")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh)
