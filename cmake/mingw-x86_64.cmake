# Cross-compiles the plug-ins as 64-bit Windows DLLs with Debian's mingw-w64 x86-64
# compiler (posix thread model, package g++-mingw-w64-x86-64-posix):
#
#   cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
#   cmake --build build-win64 -j2
#
# The DLLs land in build-win64/plugins/, for 64-bit hosts (Pure Data's Gem, vvvv x64).
# Tests run under wine64 (CMAKE_CROSSCOMPILING_EMULATOR) in a 64-bit prefix
# (tests/windows/wine_env.sh).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QEL_MINGW_PREFIX x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
