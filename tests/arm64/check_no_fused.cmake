# cmake -DOBJECTS=<object files> -DOBJDUMP=<aarch64-linux-gnu-objdump> -P check_no_fused.cmake
#
# The plug-ins' float arithmetic rounds every product before it is added, as on x86-64,
# where the build has no fused multiply-add: ARM64 has fused forms (fmadd, fmla, ...) that
# round once, and a compiler free to contract a * b + c into one would give other float
# results and so other frames. Fails when the code of the given object files holds a
# fused multiply-add instruction.
cmake_minimum_required(VERSION 3.20)
set(fused "f(n?madd|n?msub|mla|mls)")
include("${CMAKE_CURRENT_LIST_DIR}/../refuse_instructions.cmake")
qel_refuse_instructions("${fused}" "fused multiply-add")
