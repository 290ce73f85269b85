# cmake -DOBJECTS=<object files> -DOBJDUMP=<aarch64-linux-gnu-objdump> -P check_no_fused.cmake
#
# The plug-ins' float arithmetic rounds every product before it is added, as on x86-64,
# where the build has no fused multiply-add: ARM64 has fused forms (fmadd, fmla, ...) that
# round once, and a compiler free to contract a * b + c into one would give other float
# results and so other frames. Fails when the code of the given object files holds a
# fused multiply-add instruction.
cmake_minimum_required(VERSION 3.20)
set(fused "f(n?madd|n?msub|mla|mls)")
set(failures "")
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND "${OBJDUMP}" -d "${object}" OUTPUT_VARIABLE code RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${object}")
  endif()
  string(REGEX MATCHALL "\t${fused}\t[^\n]*" found "${code}")
  if(found)
    get_filename_component(name "${object}" NAME)
    list(GET found 0 first)
    string(STRIP "${first}" first)
    string(REPLACE "\t" " " first "${first}")
    list(APPEND failures "${name}: fused multiply-add (${first})")
  endif()
endforeach()
if(failures)
  string(REPLACE ";" "\n  " failures "${failures}")
  message(FATAL_ERROR "fused multiply-add in:\n  ${failures}")
endif()
list(LENGTH OBJECTS count)
message(STATUS "${count} object files, no fused multiply-add")
