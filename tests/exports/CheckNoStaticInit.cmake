# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.20)
# The library's own objects carry no static constructors or destructors:
# loading the module runs none of its code. OBJECTS is a |-separated list.
string(REPLACE "|" ";" objects "${OBJECTS}")
foreach(object IN LISTS objects)
  execute_process(COMMAND "${OBJDUMP}" -h "${object}" OUTPUT_VARIABLE headers RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${object}")
  endif()
  if(headers MATCHES "[ \t](\\.init_array|\\.fini_array|\\.ctors|\\.dtors|\\.CRT\\$X[CIPT][A-Z]*)[ \t\n]")
    message(FATAL_ERROR "${object} has a ${CMAKE_MATCH_1} section: code that runs at load or unload")
  endif()
endforeach()
list(LENGTH objects count)
message(STATUS "no static initialisation in ${count} objects")
