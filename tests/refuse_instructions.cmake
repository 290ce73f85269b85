# include()d by the object-code checkers run with cmake -P (tests/windows/check_sse_only.cmake,
# tests/arm64/check_no_fused.cmake).
#
# qel_refuse_instructions(<mnemonic regex> <what>): disassembles every file of OBJECTS with
# OBJDUMP and fails, naming each object and its first such instruction, when the code holds
# an instruction whose mnemonic matches the regex; otherwise reports how many were clean.
function(qel_refuse_instructions mnemonics what)
  set(failures "")
  foreach(object IN LISTS OBJECTS)
    execute_process(COMMAND "${OBJDUMP}" -d "${object}" OUTPUT_VARIABLE code RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${OBJDUMP} failed on ${object}")
    endif()
    # objdump puts a tab before the mnemonic and a space or a tab after it.
    string(REGEX MATCHALL "\t(${mnemonics})[ \t][^\n]*" found "${code}")
    if(found)
      get_filename_component(name "${object}" NAME)
      list(GET found 0 first)
      string(STRIP "${first}" first)
      string(REPLACE "\t" " " first "${first}")
      list(APPEND failures "${name}: ${what} (${first})")
    endif()
  endforeach()
  if(failures)
    string(REPLACE ";" "\n  " failures "${failures}")
    message(FATAL_ERROR "${what} in:\n  ${failures}")
  endif()
  list(LENGTH OBJECTS count)
  message(STATUS "${count} object files, no ${what}")
endfunction()
