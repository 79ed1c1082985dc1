# Shared part of the mingw-w64 toolchain files; VEXLO_MINGW_TRIPLE names the
# target (x86_64-w64-mingw32 or i686-w64-mingw32).
#
# The compilers of the posix thread model are named outright: the win32
# model has no std::thread or std::mutex. The compiler's own runtime
# (libgcc, libstdc++, winpthread) is linked in statically, so the programs
# and libraries need no DLL beside them but the system's; the window and its
# tests link it as Qt does (cmake/windows_qt.cmake).

set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VEXLO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXLO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VEXLO_MINGW_TRIPLE}-windres)

# Libraries, headers and packages come from the target's folder only, never
# from the host's, and from Qt for the target where VEXLO_WINDOWS_QT names
# its prefix (scripts/qt-windows.sh); Qt's tools are the host's
# (QT_HOST_PATH).
set(CMAKE_FIND_ROOT_PATH /usr/${VEXLO_MINGW_TRIPLE} ${VEXLO_WINDOWS_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
