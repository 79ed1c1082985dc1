# 32-bit Windows with mingw-w64:
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake
# No test runner is set: where a 32-bit Wine works, pass its loader as
# -DCMAKE_CROSSCOMPILING_EMULATOR=... to run the tests with CTest.

set(CMAKE_SYSTEM_PROCESSOR x86)
set(VEXLO_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
