# Cross-compiles the plug-ins as 32-bit Windows DLLs with Debian's mingw-w64 i686
# compiler (posix thread model, package g++-mingw-w64-i686-posix):
#
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#   cmake --build build-win32 -j2
#
# The DLLs land in build-win32/plugins/. Tests run under wine (CMAKE_CROSSCOMPILING_EMULATOR)
# in a 32-bit prefix (tests/windows/wine_env.sh).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QEL_MINGW_PREFIX i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
