# SPDX-License-Identifier: MIT
# Release archives with cpack: the installed package (see
# OSPowerMgrInstall.cmake) in one archive per platform,
# OSPowerMgr-<version>-win64.zip, -win32.zip (a ZIP, as Windows users open
# it) or -linux-<processor>.tar.gz, with one top folder of the same name.
#   cmake --build build/release-win64 --target package
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_ospm_package_system win64)
  else()
    set(_ospm_package_system win32)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" _ospm_package_system)
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_PACKAGE_NAME OSPowerMgr)
set(CPACK_PACKAGE_VENDOR "OSPowerMgr contributors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sleep, resume, power and session events for Windows processes")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "OSPowerMgr-${PROJECT_VERSION}-${_ospm_package_system}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# No debug information: it would name the build tree.
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
