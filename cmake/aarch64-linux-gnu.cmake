# Cross-compiles the plug-ins, the frei0r modules and the test programs for 64-bit ARM
# Linux (Raspberry Pi 4 and 5 with a 64-bit system, ARM servers and laptops) with Debian's
# cross compiler (package g++-aarch64-linux-gnu):
#
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#   cmake --build build-arm64 -j2
#
# The libraries land in build-arm64/plugins/, the frei0r modules in build-arm64/frei0r-1/.
# Tests run under qemu-aarch64 user emulation (package qemu-user-static), which takes the
# ARM64 C and C++ runtimes from Debian's cross folder. qelfx, which needs libpng, is left
# out: on an ARM64 machine itself the plain commands of the README build everything.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QEL_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${QEL_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${QEL_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${QEL_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(QEL_QEMU_AARCH64 qemu-aarch64-static CACHE FILEPATH "qemu user emulator for ARM64 programs")
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEL_QEMU_AARCH64} -L /usr/${QEL_CROSS_PREFIX})
