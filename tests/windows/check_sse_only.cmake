# cmake -DOBJECTS=<object files> -DOBJDUMP=<i686-w64-mingw32-objdump> -P check_sse_only.cmake
#
# The plug-ins' own float arithmetic runs on SSE, never on the x87 unit, whose 80-bit
# registers would round differently from the Linux build. Fails when the code of the
# given object files holds an x87 arithmetic instruction. (x87 loads and stores remain:
# the 32-bit calling convention returns a float in the x87 register st(0).)
cmake_minimum_required(VERSION 3.20)
set(x87Arithmetic "f(add|sub|subr|mul|div|divr|sqrt|sin|cos|sincos|prem|prem1|patan|ptan|2xm1|yl2x|yl2xp1|scale|rndint|iadd|isub|imul|idiv)p?[sl]?")
include("${CMAKE_CURRENT_LIST_DIR}/../refuse_instructions.cmake")
qel_refuse_instructions("${x87Arithmetic}" "x87 arithmetic")
