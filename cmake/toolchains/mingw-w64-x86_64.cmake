# SPDX-License-Identifier: MIT
# CMake toolchain: Windows x64 (PE32+) with Debian's mingw-w64 GCC, POSIX thread model.
# Tests run under Wine (wine64) via cmake/wine/wine-run.sh. See mingw-w64-common.cmake.
#   cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
set(MINGW_TRIPLE x86_64-w64-mingw32)
set(MINGW_WINE_ARCH x64)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake")
