# SPDX-License-Identifier: MIT
# The installed package: headers, the module with its import library, the
# stand-ins it links, off Windows the platform layer, and a CMake config with
# the imported target OSPowerMgr::OSPowerMgr. Nothing in it names the build
# tree or the prefix, so the installed folder may be moved.
include(CMakePackageConfigHelpers)

# The license, as the package metadata names it (LICENSE holds the text).
set(OSPM_LICENSE "MIT")

set(_ospm_shipped OSPowerMgr Trace Trace_headers Common Common_headers)
set(_ospm_headers
  ${PROJECT_SOURCE_DIR}/include/OSPowerMgr.h
  ${PROJECT_SOURCE_DIR}/include/OSPowerMgrC.h
  ${PROJECT_SOURCE_DIR}/include/OSPowerMgrC.hpp
  ${PROJECT_SOURCE_DIR}/include/OSPowerMgrExport.h
  ${PROJECT_SOURCE_DIR}/include/OSPowerMgrPlatform.h
  ${PROJECT_SOURCE_DIR}/include/OSPowerMgrTypes.h
  ${PROJECT_SOURCE_DIR}/include/PowerMgr.h
  ${PROJECT_SOURCE_DIR}/src/standins/Common/JMutex.h
  ${PROJECT_SOURCE_DIR}/src/standins/Trace/TraceSrv.h)
if(NOT WIN32)
  list(APPEND _ospm_shipped HostWin32)
  list(APPEND _ospm_headers ${PROJECT_SOURCE_DIR}/src/host/Win32/HostWin32.h)
  # The libraries sit side by side and find each other there, wherever the
  # folder has been moved.
  set_target_properties(OSPowerMgr Trace Common HostWin32 PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS ${_ospm_shipped} EXPORT OSPowerMgrTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${_ospm_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The license travels with the binaries; the changelog tells what an update brings.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The compiler's runtime DLLs that a MinGW build still needs beside the module.
if(MINGW_RUNTIME_DLLS)
  install(FILES ${MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(_ospm_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/OSPowerMgr)
install(EXPORT OSPowerMgrTargets
  NAMESPACE OSPowerMgr::
  FILE OSPowerMgrTargets.cmake
  DESTINATION ${_ospm_config_dir})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/OSPowerMgrConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OSPowerMgrConfig.cmake
  INSTALL_DESTINATION ${_ospm_config_dir})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/OSPowerMgrConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
# pkg-config, for builds that do not use CMake (GCC, clang, MinGW: Visual C++
# takes the CMake package or OSPowerMgr.lib). MinGW's import libraries are
# named by file: with -static, -lOSPowerMgr would take OSPowerMgr.lib, the
# Microsoft-format one that holds the C names alone.
if(NOT MSVC)
  if(WIN32)
    set(OSPM_PC_LIBS "-l:$<TARGET_LINKER_FILE_NAME:OSPowerMgr> -l:$<TARGET_LINKER_FILE_NAME:Common> -luser32")
  else()
    set(OSPM_PC_LIBS "-lOSPowerMgr -lCommon -lHostWin32")
  endif()
  set(_ospm_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH OSPM_PC_TO_PREFIX "/${_ospm_pc_dir}" "/")
  string(REGEX REPLACE "/$" "" OSPM_PC_TO_PREFIX "${OSPM_PC_TO_PREFIX}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/OSPowerMgr.pc.in ${PROJECT_BINARY_DIR}/OSPowerMgr.pc.in @ONLY)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/OSPowerMgr.pc INPUT ${PROJECT_BINARY_DIR}/OSPowerMgr.pc.in)
  install(FILES ${PROJECT_BINARY_DIR}/OSPowerMgr.pc DESTINATION ${_ospm_pc_dir})
endif()

install(FILES
  ${PROJECT_BINARY_DIR}/OSPowerMgrConfig.cmake
  ${PROJECT_BINARY_DIR}/OSPowerMgrConfigVersion.cmake
  DESTINATION ${_ospm_config_dir})
