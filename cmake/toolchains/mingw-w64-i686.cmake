# SPDX-License-Identifier: MIT
# CMake toolchain: Windows x86 (PE32) with Debian's mingw-w64 GCC, POSIX thread model.
# Tests run under Wine (32-bit loader) via cmake/wine/wine-run.sh. See mingw-w64-common.cmake.
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake
set(MINGW_TRIPLE i686-w64-mingw32)
set(MINGW_WINE_ARCH x86)
set(CMAKE_SYSTEM_PROCESSOR X86)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
