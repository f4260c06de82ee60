# SPDX-License-Identifier: MIT
# Shared part of the mingw-w64 toolchain files (Debian 12 packages, POSIX thread model).
# Do not use directly: use mingw-w64-x86_64.cmake or mingw-w64-i686.cmake, which set
#   MINGW_TRIPLE  (x86_64-w64-mingw32 | i686-w64-mingw32)
#   MINGW_WINE_ARCH (x64 | x86)
# and may set
#   MINGW_COMPILER  clang: clang/clang++ for that target instead of MinGW's GCC
#
# Cache variables (all optional):
#   MINGW_RUNTIME         STATIC (x86_64 default) | STATIC_LIBSTDCXX (i686 default) | SHARED:
#                         how libgcc/libstdc++/winpthread are linked (see below). The
#                         runtime DLLs still needed are listed in MINGW_RUNTIME_DLLS and
#                         put on WINEPATH by the emulator.
#   WINE_PREFIX           Wine prefix used by ctest (default: <build>/wineprefix).
#   WINE_EXTRA_PATH       extra (Unix) directories to put on WINEPATH for tests.
#   MINGW_SET_OUTPUT_DIR  ON (default): if the project did not set it, put all EXEs and
#                         DLLs into <build>/bin (CMAKE_RUNTIME_OUTPUT_DIRECTORY) so that
#                         Windows finds the DLLs next to the EXEs.

get_property(_mingw_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)

# MinGW's GCC: the compiler, and in any case the keeper of the runtime
# (libgcc, libstdc++) that both compilers link.
find_program(MINGW_GCC NAMES ${MINGW_TRIPLE}-gcc-posix REQUIRED)
execute_process(COMMAND ${MINGW_GCC} -print-libgcc-file-name
                OUTPUT_VARIABLE _mingw_libgcc_a OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_mingw_gcc_lib_dir "${_mingw_libgcc_a}" DIRECTORY)
if(MINGW_COMPILER STREQUAL "clang")
  # clang on the same sysroot and libstdc++. It does not take Debian's
  # "12-posix" folder for a GCC version, so it is told where the C++ headers
  # and the GCC runtime are; it links with binutils' ld, and -pthread brings
  # winpthread, which the POSIX-model libstdc++ needs.
  find_program(CMAKE_C_COMPILER   NAMES clang REQUIRED)
  find_program(CMAKE_CXX_COMPILER NAMES clang++ REQUIRED)
  set(CMAKE_C_COMPILER_TARGET ${MINGW_TRIPLE})
  set(CMAKE_CXX_COMPILER_TARGET ${MINGW_TRIPLE})
  set(CMAKE_C_FLAGS_INIT "--sysroot=/usr/${MINGW_TRIPLE}")
  set(CMAKE_CXX_FLAGS_INIT "--sysroot=/usr/${MINGW_TRIPLE}")
  foreach(_dir include/c++ include/c++/${MINGW_TRIPLE} include/c++/backward)
    string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${_mingw_gcc_lib_dir}/${_dir}")
  endforeach()
  set(_mingw_compiler_link "-L${_mingw_gcc_lib_dir} -pthread")
else()
  find_program(CMAKE_C_COMPILER   NAMES ${MINGW_TRIPLE}-gcc-posix REQUIRED)
  find_program(CMAKE_CXX_COMPILER NAMES ${MINGW_TRIPLE}-g++-posix REQUIRED)
  set(_mingw_compiler_link "")
endif()
find_program(CMAKE_RC_COMPILER  NAMES ${MINGW_TRIPLE}-windres   REQUIRED)
# The "-posix" suffix hides the binutils prefix from CMake's detection: name them.
find_program(CMAKE_AR      NAMES ${MINGW_TRIPLE}-gcc-ar-posix ${MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB  NAMES ${MINGW_TRIPLE}-gcc-ranlib-posix ${MINGW_TRIPLE}-ranlib)
find_program(CMAKE_NM      NAMES ${MINGW_TRIPLE}-gcc-nm-posix ${MINGW_TRIPLE}-nm)
find_program(CMAKE_OBJDUMP NAMES ${MINGW_TRIPLE}-objdump)
find_program(CMAKE_STRIP   NAMES ${MINGW_TRIPLE}-strip)
find_program(CMAKE_DLLTOOL NAMES ${MINGW_TRIPLE}-dlltool)

# Hand the choices below to try_compile()/try_run() projects too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_RUNTIME WINE_PREFIX WINE_EXTRA_PATH)
list(REMOVE_DUPLICATES CMAKE_TRY_COMPILE_PLATFORM_VARIABLES)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ---- toolchain runtime (libgcc, libstdc++, winpthread) ------------------------------
# STATIC           -static: libgcc, libstdc++ and winpthread linked into every EXE/DLL;
#                  the Windows system libraries (kernel32, user32, ...) exist only as
#                  import libraries, so they stay DLL imports. No toolchain DLL needed.
# STATIC_LIBSTDCXX static libstdc++, shared libgcc_s_*.dll (which imports
#                  libwinpthread-1.dll). Needed on i686: its DWARF-2 unwinder keeps a
#                  per-copy list of registered frames, so with a static libgcc in both a
#                  DLL and an EXE an exception thrown in the DLL and caught in the EXE
#                  ends in std::terminate. x64 unwinds through the OS's SEH tables, so
#                  STATIC is fine there.
# SHARED           libstdc++-6.dll, libgcc_s_*.dll and libwinpthread-1.dll.
# Tests find the needed DLLs through WINEPATH (set by the emulator); a package must ship
# the files listed in MINGW_RUNTIME_DLLS next to the product DLL.
if(MINGW_TRIPLE MATCHES "^i686")
  set(_mingw_runtime_default STATIC_LIBSTDCXX)
  set(_mingw_libgcc_dll libgcc_s_dw2-1.dll)
else()
  set(_mingw_runtime_default STATIC)
  set(_mingw_libgcc_dll libgcc_s_seh-1.dll)
endif()
set(MINGW_RUNTIME "${_mingw_runtime_default}" CACHE STRING
    "How to link the mingw-w64 runtime: STATIC, STATIC_LIBSTDCXX or SHARED")
set_property(CACHE MINGW_RUNTIME PROPERTY STRINGS STATIC STATIC_LIBSTDCXX SHARED)

execute_process(COMMAND ${MINGW_GCC} -print-file-name=${_mingw_libgcc_dll}
                OUTPUT_VARIABLE _mingw_libgcc_path OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_mingw_gcc_dll_dir "${_mingw_libgcc_path}" DIRECTORY)
set(_mingw_pthread_dll "/usr/${MINGW_TRIPLE}/lib/libwinpthread-1.dll")

if(MINGW_RUNTIME STREQUAL "STATIC")
  set(_mingw_link "-static")
  set(MINGW_RUNTIME_DLLS "")
elseif(MINGW_RUNTIME STREQUAL "STATIC_LIBSTDCXX")
  set(_mingw_link "-static-libstdc++ -shared-libgcc")
  set(MINGW_RUNTIME_DLLS "${_mingw_gcc_dll_dir}/${_mingw_libgcc_dll}" "${_mingw_pthread_dll}")
elseif(MINGW_RUNTIME STREQUAL "SHARED")
  set(_mingw_link "-shared-libgcc")
  set(MINGW_RUNTIME_DLLS "${_mingw_gcc_dll_dir}/${_mingw_libgcc_dll}"
      "${_mingw_gcc_dll_dir}/libstdc++-6.dll" "${_mingw_pthread_dll}")
else()
  message(FATAL_ERROR "MINGW_RUNTIME must be STATIC, STATIC_LIBSTDCXX or SHARED (is '${MINGW_RUNTIME}')")
endif()
foreach(_dll IN LISTS MINGW_RUNTIME_DLLS)
  if(NOT EXISTS "${_dll}")
    message(FATAL_ERROR "mingw-w64 runtime DLL not found: ${_dll}")
  endif()
endforeach()
# set, not append: CMake reads a toolchain file more than once, and inside try_compile()
# CMAKE_<KIND>_LINKER_FLAGS already arrive from the calling project (policy CMP0056).
if(NOT _mingw_in_try_compile)
  foreach(_kind EXE SHARED MODULE)
    set(CMAKE_${_kind}_LINKER_FLAGS_INIT "${_mingw_link} ${_mingw_compiler_link}")
  endforeach()
endif()
set(_mingw_runtime_path "")
foreach(_dll IN LISTS MINGW_RUNTIME_DLLS)
  get_filename_component(_dir "${_dll}" DIRECTORY)
  list(APPEND _mingw_runtime_path "${_dir}")
endforeach()
list(REMOVE_DUPLICATES _mingw_runtime_path)

# ---- one output folder for EXEs and DLLs ---------------------------------------------
option(MINGW_SET_OUTPUT_DIR "Default CMAKE_RUNTIME_OUTPUT_DIRECTORY to <build>/bin" ON)
if(MINGW_SET_OUTPUT_DIR AND NOT _mingw_in_try_compile AND NOT DEFINED CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
endif()

# ---- run .exe files under Wine (ctest, gtest_discover_tests, try_run) ----------------
set(WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix used to run tests")
set(WINE_EXTRA_PATH "" CACHE STRING "Extra Unix directories on WINEPATH when running tests")
get_filename_component(_mingw_wine_dir "${CMAKE_CURRENT_LIST_DIR}/../wine" ABSOLUTE)
set(_wine_path ${_mingw_runtime_path} ${WINE_EXTRA_PATH})
list(JOIN _wine_path ":" _wine_path)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${_mingw_wine_dir}/wine-run.sh;--arch;${MINGW_WINE_ARCH};--prefix;${WINE_PREFIX}")
if(_wine_path)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR "--path;${_wine_path}")
endif()
