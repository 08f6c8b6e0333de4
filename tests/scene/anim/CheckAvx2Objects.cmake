# Fails when an object built for AVX2 defines a weak symbol: the linker could let such a copy of
# an inline function stand in for the baseline one, on processors without AVX2 too. The unwind
# personality's data reference (DW.ref.*) is the same in every object and not code.
cmake_policy(SET CMP0007 NEW)
file(GLOB_RECURSE objects "${OBJECT_DIR}/*Avx2.cpp.o")
if(NOT objects)
  message(FATAL_ERROR "no AVX2 objects under ${OBJECT_DIR}")
endif()
foreach(object IN LISTS objects)
  execute_process(COMMAND "${NM}" --defined-only -C "${object}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  # One line a symbol: address, type letter, name.
  string(REPLACE "\n" ";" weak "${symbols}")
  list(FILTER weak INCLUDE REGEX "^[0-9a-f]+ [WVu] ")
  list(FILTER weak EXCLUDE REGEX "^[0-9a-f]+ [WVu] DW\\.ref\\.")
  if(weak)
    string(REPLACE ";" "\n" weak "${weak}")
    message(FATAL_ERROR "${object} defines weak symbols:\n${weak}")
  endif()
  message(STATUS "${object}: no weak symbols")
endforeach()
