# SPDX-License-Identifier: MIT
# MinGW builds: the library's DLLs carry the compiler's runtime (libgcc,
# libstdc++, winpthread) inside them, so that whatever toolchain file built
# them, they need nothing beside them but the system's DLLs and each other.
# `-static` on a DLL's link line makes ld take every archive it can
# (libgcc.a, libstdc++.a, libwinpthread.a); the system's libraries exist only
# as import libraries, so they stay DLL imports.
#
# The project's own toolchain files choose the runtime themselves
# (MINGW_RUNTIME: the x86 build keeps the shared libgcc, see
# cmake/toolchains/mingw-w64-common.cmake): their choice stands. Any other
# toolchain file gets the static runtime unless OSPM_MINGW_STATIC_RUNTIME
# is turned off.
function(ospm_mingw_static_runtime)
  if(NOT MINGW OR NOT OSPM_MINGW_STATIC_RUNTIME)
    return()
  endif()
  foreach(_target IN LISTS ARGN)
    target_link_options(${_target} PRIVATE -static)
  endforeach()
endfunction()

if(NOT MINGW)
  return()
endif()
if(DEFINED MINGW_RUNTIME)
  set(_ospm_static_runtime_default OFF)
else()
  set(_ospm_static_runtime_default ON)
endif()
option(OSPM_MINGW_STATIC_RUNTIME
  "MinGW: link libgcc, libstdc++ and winpthread into the library's DLLs"
  ${_ospm_static_runtime_default})
