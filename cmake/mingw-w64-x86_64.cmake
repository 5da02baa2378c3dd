# Cross build for 64-bit Windows with Debian's MinGW-w64 (the -posix thread
# model, so that std::thread and std::mutex work). Everything is linked
# statically: the plug-in and the programs need no MinGW runtime DLL, only
# the system's own DLLs.
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/tools/wine-run.sh" \
#     -DVARNHOLT_TINYXML_SOURCE_DIR=... -DVARNHOLT_GTEST_SOURCE_DIR=...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARNHOLT_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARNHOLT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNHOLT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VARNHOLT_MINGW_TRIPLE}-windres)

# Look for libraries and headers of the target only, programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VARNHOLT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static also takes winpthread's static library instead of its DLL. No time
# stamp in the PE header: the same sources link to the same bytes.
set(VARNHOLT_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${VARNHOLT_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${VARNHOLT_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${VARNHOLT_STATIC_RUNTIME}")
