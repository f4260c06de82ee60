# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.20)
# Runs COMMAND (a list) and succeeds only when it fails with output matching
# EXPECT: the twin of a check fed a known-bad input, which shows that the
# check can fail, and for the reason it names.
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed on a known-bad input:\n${out}${err}")
endif()
# CMake wraps the lines of its messages: compare with the spaces made one.
string(REGEX REPLACE "[ \t\r\n]+" " " text "${out}${err}")
if(NOT text MATCHES "${EXPECT}")
  message(FATAL_ERROR "the check failed, but not with \"${EXPECT}\":\n${out}${err}")
endif()
message(STATUS "the check refused the known-bad input: ${EXPECT}")
