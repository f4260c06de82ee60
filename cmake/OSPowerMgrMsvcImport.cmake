# SPDX-License-Identifier: MIT
# MinGW builds: OSPowerMgr.lib, an import library in Microsoft's format for
# the C interface's names (OSPowerMgr.def), so that Visual C++ and other
# Microsoft-ABI clients link the MinGW-built DLL. Made with llvm-dlltool
# (LLVM 14's llvm-lib takes no /def:). It is written apart from
# libOSPowerMgr.dll.a, which MinGW links keep using: ld looks for
# OSPowerMgr.lib when asked for -lOSPowerMgr with -static. Visual C++ builds
# write their own OSPowerMgr.lib.
if(NOT MINGW)
  return()
endif()
option(OSPM_MSVC_IMPORT_LIBRARY "Make and install OSPowerMgr.lib (needs llvm-dlltool)" ON)
if(NOT OSPM_MSVC_IMPORT_LIBRARY)
  return()
endif()

find_program(OSPM_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
if(NOT OSPM_LLVM_DLLTOOL)
  message(FATAL_ERROR
    "llvm-dlltool was not found: it makes OSPowerMgr.lib, the import library for "
    "Microsoft's linker. Install LLVM (Debian and Ubuntu: apt-get install llvm; "
    "MSYS2: pacman -S mingw-w64-x86_64-llvm), point OSPM_LLVM_DLLTOOL at the tool, "
    "or configure with -DOSPM_MSVC_IMPORT_LIBRARY=OFF to build without OSPowerMgr.lib.")
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_ospm_dlltool_machine i386:x86-64)
else()
  set(_ospm_dlltool_machine i386)
endif()
set(OSPM_DEF_FILE "${PROJECT_SOURCE_DIR}/src/OSPowerMgr/OSPowerMgr.def")
set(OSPM_MSVC_IMPORT_LIB "${PROJECT_BINARY_DIR}/msvc/OSPowerMgr.lib")
add_custom_command(OUTPUT "${OSPM_MSVC_IMPORT_LIB}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/msvc"
  COMMAND ${OSPM_LLVM_DLLTOOL} -m ${_ospm_dlltool_machine} -d "${OSPM_DEF_FILE}"
          -l "${OSPM_MSVC_IMPORT_LIB}"
  DEPENDS "${OSPM_DEF_FILE}"
  COMMENT "Microsoft-format import library OSPowerMgr.lib"
  VERBATIM)
add_custom_target(OSPowerMgr_msvc_import ALL DEPENDS "${OSPM_MSVC_IMPORT_LIB}")
install(FILES "${OSPM_DEF_FILE}" "${OSPM_MSVC_IMPORT_LIB}" DESTINATION ${CMAKE_INSTALL_LIBDIR})
