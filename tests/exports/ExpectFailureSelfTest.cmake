# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.20)
# The twins' helper (EXPECT_FAILURE, ExpectFailure.cmake) on three checks
# in SCRATCH: one that fails for the reason named (the helper passes), one
# that fails for another reason and one that passes (the helper fails, and
# says why). A helper that took any failure would let a twin pass whose
# check broke for a reason of its own.
set(cases
  "FailsForTheReason|0|the check refused the known-bad input"
  "FailsForAnotherReason|1|the check failed, but not with"
  "Passes|1|the check passed on a known-bad input")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 script)
  list(GET fields 1 fails)
  list(GET fields 2 says)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DCOMMAND=${CMAKE_COMMAND};-P;${SCRATCH}/${script}.cmake"
      "-DEXPECT=refused for the reason named" -P "${EXPECT_FAILURE}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(fails AND result EQUAL 0)
    message(FATAL_ERROR "${script}: the helper passed a check it must refuse:\n${out}${err}")
  endif()
  if(NOT fails AND NOT result EQUAL 0)
    message(FATAL_ERROR "${script}: the helper refused a check that failed for the reason named:\n${out}${err}")
  endif()
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${out}${err}")
  if(NOT text MATCHES "${says}")
    message(FATAL_ERROR "${script}: the helper did not say \"${says}\":\n${out}${err}")
  endif()
endforeach()
message(STATUS "the twins' helper passes the reason named alone")
