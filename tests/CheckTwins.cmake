# SPDX-License-Identifier: MIT
# The checks' twins: each runs a check on a known-bad input and passes only
# when the check fails, for the reason it gives (tests/exports/ExpectFailure.cmake).
set(_expect_failure ${CMAKE_CURRENT_SOURCE_DIR}/exports/ExpectFailure.cmake)
set(_twins ${CMAKE_CURRENT_BINARY_DIR}/twins)
file(MAKE_DIRECTORY ${_twins})

# An export list that lacks its first name.
function(ospm_list_without_first source destination)
  file(STRINGS "${source}" names)
  list(POP_FRONT names dropped)
  list(JOIN names "\n" text)
  file(WRITE "${destination}" "${text}\n")
endfunction()

# The twins' helper itself: it passes a check that fails for the reason
# named, and fails for one that fails otherwise or passes.
file(WRITE ${_twins}/FailsForAnotherReason.cmake "message(FATAL_ERROR \"refused for another reason\")\n")
file(WRITE ${_twins}/FailsForTheReason.cmake "message(FATAL_ERROR \"refused for the reason named\")\n")
file(WRITE ${_twins}/Passes.cmake "message(STATUS \"accepted\")\n")
add_test(NAME twins.expect_failure
  COMMAND ${CMAKE_COMMAND} -DEXPECT_FAILURE=${_expect_failure} -DSCRATCH=${_twins}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/exports/ExpectFailureSelfTest.cmake)

if(WIN32)
  if(MINGW)
    ospm_list_without_first(${_expected_exports} ${_twins}/exports-one-missing.txt)
    add_test(NAME exports.fails_for_a_wrong_list
      COMMAND ${CMAKE_COMMAND}
        "-DCOMMAND=${CMAKE_COMMAND};-DDLL=$<TARGET_FILE:OSPowerMgr>;-DOBJDUMP=${CMAKE_OBJDUMP};-DEXPECTED=${_twins}/exports-one-missing.txt;-P;${CMAKE_CURRENT_SOURCE_DIR}/exports/CheckDllExports.cmake"
        "-DEXPECT=exports differ"
        -P ${_expect_failure})
    # The SRW lock calls are Windows Vista's: against Windows XP they are too new.
    add_test(NAME imports.fails_below_the_minimum
      COMMAND ${CMAKE_COMMAND}
        "-DCOMMAND=${CMAKE_COMMAND};-DDLL=$<TARGET_FILE:OSPowerMgr>;-DOBJDUMP=${CMAKE_OBJDUMP};-DVERSIONS=${_windows_api_versions};-DMINIMUM=5.1;-P;${CMAKE_CURRENT_SOURCE_DIR}/exports/CheckDllImports.cmake"
        "-DEXPECT=imports newer than Windows 5.1, the minimum: .*AcquireSRWLockExclusive \\(Windows 6.0\\)"
        -P ${_expect_failure})
    # A DLL that needs user32 does not pass as one that needs kernel32 alone.
    add_test(NAME imports.fails_for_another_dll
      COMMAND ${CMAKE_COMMAND}
        "-DCOMMAND=${CMAKE_COMMAND};-DDLL=$<TARGET_FILE:OSPowerMgr>;-DOBJDUMP=${CMAKE_OBJDUMP};-DDLLS=KERNEL32.dll;-P;${CMAKE_CURRENT_SOURCE_DIR}/exports/CheckDllImports.cmake"
        "-DEXPECT=needs DLLs other than KERNEL32.dll: .*USER32.dll"
        -P ${_expect_failure})
    # An import the DLL has, named as one it must not have.
    add_test(NAME imports.fails_for_a_name_it_must_not_import
      COMMAND ${CMAKE_COMMAND}
        "-DCOMMAND=${CMAKE_COMMAND};-DDLL=$<TARGET_FILE:OSPowerMgr>;-DOBJDUMP=${CMAKE_OBJDUMP};-DPRESENT=SetWindowsHookExW;-DABSENT=CallNextHookEx;-P;${CMAKE_CURRENT_SOURCE_DIR}/exports/CheckDllImports.cmake"
        "-DEXPECT=the import table names CallNextHookEx"
        -P ${_expect_failure})
  endif()
  return()
endif()

ospm_list_without_first(${CMAKE_CURRENT_SOURCE_DIR}/exports/host-exports.txt
  ${_twins}/host-exports-one-missing.txt)
add_test(NAME exports.fails_for_a_wrong_list
  COMMAND ${CMAKE_COMMAND}
    "-DCOMMAND=${CMAKE_COMMAND};-DLIBRARY=$<TARGET_FILE:OSPowerMgr>;-DEXPECTED=${_twins}/host-exports-one-missing.txt;-P;${CMAKE_CURRENT_SOURCE_DIR}/exports/CheckHostExports.cmake"
    "-DEXPECT=exports differ"
    -P ${_expect_failure})

# The package's version check, and two version files that let too much
# through: refused by the check's error, not by a note it goes on after.
set(_own_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
set(_version_check ${CMAKE_CURRENT_SOURCE_DIR}/package/CheckVersionRequests.cmake)
add_test(NAME package.version_requests
  COMMAND ${CMAKE_COMMAND} -DVERSION_FILE=${PROJECT_BINARY_DIR}/OSPowerMgrConfigVersion.cmake
    -DOWN=${_own_version} -DSCRATCH=${_twins}/version-requests -P ${_version_check})
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${_twins}/AnyNewerVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY AnyNewerVersion)
file(WRITE ${_twins}/AcceptsAll.cmake
  "set(PACKAGE_VERSION ${PROJECT_VERSION})\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
math(EXPR _next_major "${PROJECT_VERSION_MAJOR} + 1")
foreach(_bad IN ITEMS AnyNewerVersion:0.9 AcceptsAll:${_next_major}.0)
  string(REPLACE ":" ";" _bad "${_bad}")
  list(GET _bad 0 _file)
  list(GET _bad 1 _accepted)
  add_test(NAME package.version_requests_fail_for_${_file}
    COMMAND ${CMAKE_COMMAND}
      "-DCOMMAND=${CMAKE_COMMAND};-DVERSION_FILE=${_twins}/${_file}.cmake;-DOWN=${_own_version};-DSCRATCH=${_twins}/version-${_file};-P;${_version_check}"
      "-DEXPECT=\\(message\\): a request for ${_accepted} was accepted"
      -P ${_expect_failure})
endforeach()

# The presets with one leg that lets warnings pass.
file(READ ${PROJECT_SOURCE_DIR}/CMakePresets.json _presets)
string(JSON _count LENGTH "${_presets}" configurePresets)
math(EXPR _last "${_count} - 1")
foreach(_index RANGE ${_last})
  string(JSON _name GET "${_presets}" configurePresets ${_index} name)
  if(_name STREQUAL "asan")
    string(JSON _presets SET "${_presets}" configurePresets ${_index} cacheVariables
      OSPM_WARNINGS_AS_ERRORS "\"OFF\"")
  endif()
endforeach()
file(WRITE ${_twins}/CMakePresets-asan-lax.json "${_presets}")
add_test(NAME portability.warnings_option_fails_for_a_lax_preset
  COMMAND ${CMAKE_COMMAND}
    "-DCOMMAND=bash;${CMAKE_CURRENT_SOURCE_DIR}/portability/check-warnings-option.sh;${PROJECT_SOURCE_DIR};${_twins}/warnings-option;${_twins}/CMakePresets-asan-lax.json"
    "-DEXPECT=preset asan: OSPM_WARNINGS_AS_ERRORS is OFF"
    -P ${_expect_failure})

# A source file without its license line; one that names another license,
# and one that names ours below its first lines.
file(WRITE ${_twins}/NoLicense.cpp "// A file that forgot its license line.\n")
file(WRITE ${_twins}/OtherLicense.cpp "// SPDX-License-Identifier: Apache-2.0\n")
file(WRITE ${_twins}/LicenseTooLow.cpp "// A file\n// with its license\n// SPDX-License-Identifier: MIT\n")
foreach(_file NoLicense OtherLicense LicenseTooLow)
  add_test(NAME portability.spdx_fails_for_${_file}
    COMMAND ${CMAKE_COMMAND}
      "-DCOMMAND=bash;${CMAKE_CURRENT_SOURCE_DIR}/portability/check-spdx.sh;${_twins};${_twins}/${_file}.cpp"
      "-DEXPECT=no SPDX-License-Identifier: MIT line at the top of .*${_file}.cpp"
      -P ${_expect_failure})
endforeach()
# The scan of a whole tree finds an unlicensed file of every kind it knows.
foreach(_pattern src/a.h src/a.hpp src/a.c src/a.cpp tests/a.cs tests/a.py scripts/a.sh cmake/a.cmake
                 examples/CMakeLists.txt cmake/a.in src/a.def src/a.map .ci/run)
  string(MAKE_C_IDENTIFIER "${_pattern}" _name)
  set(_tree ${_twins}/spdx-${_name})
  file(REMOVE_RECURSE ${_tree})
  file(WRITE ${_tree}/CMakeLists.txt "# SPDX-License-Identifier: MIT\n")
  file(WRITE ${_tree}/src/licensed.cpp "// SPDX-License-Identifier: MIT\n")
  file(WRITE ${_tree}/${_pattern} "no license here\n")
  add_test(NAME portability.spdx_scan_finds_${_name}
    COMMAND ${CMAKE_COMMAND}
      "-DCOMMAND=bash;${CMAKE_CURRENT_SOURCE_DIR}/portability/check-spdx.sh;${_tree}"
      "-DEXPECT=no SPDX-License-Identifier: MIT line at the top of ${_pattern}"
      -P ${_expect_failure})
endforeach()

# A source tree whose warnings are errors by default: a plain configure of
# it must be refused. Only what a configure without tests reads is copied.
set(_strict_tree ${_twins}/strict-by-default)
file(REMOVE_RECURSE ${_strict_tree})
foreach(_part CMakeLists.txt CMakePresets.json cmake include src scripts/test.sh LICENSE CHANGELOG.md README.md)
  get_filename_component(_parent ${_strict_tree}/${_part} DIRECTORY)
  file(COPY ${PROJECT_SOURCE_DIR}/${_part} DESTINATION ${_parent})
endforeach()
file(READ ${_strict_tree}/cmake/OSPowerMgrWarnings.cmake _warnings)
string(REPLACE "as errors\" OFF)" "as errors\" ON)" _warnings "${_warnings}")
file(WRITE ${_strict_tree}/cmake/OSPowerMgrWarnings.cmake "${_warnings}")
add_test(NAME portability.warnings_option_fails_for_errors_by_default
  COMMAND ${CMAKE_COMMAND}
    "-DCOMMAND=bash;${CMAKE_CURRENT_SOURCE_DIR}/portability/check-warnings-option.sh;${_strict_tree};${_twins}/warnings-strict"
    "-DEXPECT=a plain configure makes warnings errors"
    -P ${_expect_failure})
