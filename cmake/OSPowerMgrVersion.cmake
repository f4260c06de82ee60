# SPDX-License-Identifier: MIT
# A VERSIONINFO resource for a Windows DLL of the project: file and product
# version from the project's version, product name, original file name and
# DESCRIPTION. Does nothing off Windows.
set(_ospm_version_rc_in "${CMAKE_CURRENT_LIST_DIR}/OSPowerMgrVersion.rc.in")

function(ospm_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(OSPM_RC_TARGET ${target})
  set(OSPM_RC_DESCRIPTION "${description}")
  set(_rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${_ospm_version_rc_in}" "${_rc}.in" @ONLY)
  # The file name is known once the target is: a generator expression.
  file(GENERATE OUTPUT "${_rc}" INPUT "${_rc}.in" TARGET ${target})
  target_sources(${target} PRIVATE "${_rc}")
endfunction()
