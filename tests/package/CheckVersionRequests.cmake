# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.20)
# Asks find_package for several versions of OSPowerMgr against VERSION_FILE
# (a package's OSPowerMgrConfigVersion.cmake), in SCRATCH: OWN (the
# package's major.minor) and its major's .0 must be accepted; the next
# major's .0, and 0.9 below the first major, refused.
if(NOT OWN MATCHES "^([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "OWN must be the package's major.minor, not '${OWN}'")
endif()
set(major ${CMAKE_MATCH_1})
math(EXPR next "${major} + 1")
set(accept "${major}.0" "${OWN}")
set(refuse "${next}.0" "0.9")

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/package")
file(WRITE "${SCRATCH}/package/OSPowerMgrConfig.cmake" "# what the version check lets through\n")
configure_file("${VERSION_FILE}" "${SCRATCH}/package/OSPowerMgrConfigVersion.cmake" COPYONLY)
file(WRITE "${SCRATCH}/client/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.20)
project(VersionRequest LANGUAGES NONE)
find_package(OSPowerMgr ${OSPM_REQUEST} CONFIG REQUIRED)
]=])

function(request version outcome)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SCRATCH}/client" -B "${SCRATCH}/build-${version}"
      "-DOSPM_REQUEST=${version}" "-DOSPowerMgr_DIR=${SCRATCH}/package"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${outcome} ${result} PARENT_SCOPE)
  set(${outcome}_text "${out}${err}" PARENT_SCOPE)
endfunction()

foreach(version IN LISTS accept)
  request(${version} outcome)
  if(NOT outcome EQUAL 0)
    message(FATAL_ERROR "a request for ${version} was refused:\n${outcome_text}")
  endif()
endforeach()
foreach(version IN LISTS refuse)
  request(${version} outcome)
  if(outcome EQUAL 0)
    message(FATAL_ERROR "a request for ${version} was accepted")
  endif()
  if(NOT outcome_text MATCHES "compatible with requested version \"${version}\"")
    message(FATAL_ERROR "the request for ${version} failed for another reason:\n${outcome_text}")
  endif()
endforeach()
message(STATUS "versions ${accept} accepted, ${refuse} refused")
