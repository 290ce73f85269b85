# The part of the Windows cross builds that does not depend on the processor: included by
# mingw-i686.cmake and mingw-x86_64.cmake after they set QEL_MINGW_PREFIX and
# CMAKE_SYSTEM_PROCESSOR. Debian's mingw-w64 compilers with the posix thread model.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QEL_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${QEL_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump for PE files")

set(CMAKE_FIND_ROOT_PATH /usr/${QEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine; QEL_WINE names the launcher (a wrapper may set the
# prefix and debug channels).
set(QEL_WINE "${CMAKE_CURRENT_LIST_DIR}/../tests/windows/run_wine.sh" CACHE FILEPATH
    "Runs Windows test programs (environment: tests/windows/wine_env.sh)")
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEL_WINE})
