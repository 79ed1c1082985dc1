# What `cmake --install` puts where, and the packages CPack makes of it.
#
# Linux: the standard places (GNUInstallDirs): the programs in bin, their
# manual pages in share/man/man1, vexlo-cli's bash completion in
# share/bash-completion/completions, the desktop entry, icon and AppStream
# metadata (packaging/linux), and in share/doc/vexlo the copyright file, the
# changelog and the example scenarios and firmware. CPack makes a Debian
# package of it (scripts/package.sh builds and checks it).
#
# Windows: one folder, unpacked from a zip (scripts/cross-windows.sh
# --package): the programs at its top, where the vendor's TW68XX.DLL goes
# beside them; the window's Qt libraries, plugins and the compiler's runtime
# beside it (cmake/windows_qt.cmake); the stand-in library in standin/,
# never beside the programs, so that it is loaded only when named with
# --sdk; the example scenarios; LICENSE.txt with the notices of what is
# compiled and linked in, Qt's among them.

include(GNUInstallDirs)

# vexlo_licence_file(TEMPLATE OUTPUT): TEMPLATE with the licence (LICENSE) at
# @LICENSE_TEXT@ and the notices of the code compiled in
# (packaging/compiled-in.txt) at @COMPILED_IN@.
function(vexlo_licence_file template output)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE LICENSE_TEXT)
  string(STRIP "${LICENSE_TEXT}" LICENSE_TEXT)
  file(READ ${PROJECT_SOURCE_DIR}/packaging/compiled-in.txt COMPILED_IN)
  string(STRIP "${COMPILED_IN}" COMPILED_IN)
  # Where the window ships Qt's libraries, Qt's licence and notices.
  set(QT_NOTICES "")
  if(WIN32 AND TARGET vexlo)
    set(notices ${VEXLO_WINDOWS_QT}/vexlo-notices.txt)
    if(NOT EXISTS ${notices})
      message(FATAL_ERROR "${notices} is missing: scripts/qt-windows.sh makes it")
    endif()
    file(READ ${notices} QT_NOTICES)
    set(QT_NOTICES "\n${QT_NOTICES}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${notices})
  endif()
  configure_file(${template} ${output} @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/compiled-in.txt)
endfunction()

if(WIN32)
  set(VEXLO_INSTALL_BINDIR .)
  set(VEXLO_INSTALL_DOCDIR .)
else()
  set(VEXLO_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(VEXLO_INSTALL_DOCDIR ${CMAKE_INSTALL_DOCDIR})
endif()

install(TARGETS vexlo-cli RUNTIME DESTINATION ${VEXLO_INSTALL_BINDIR})
if(TARGET vexlo)
  install(TARGETS vexlo RUNTIME DESTINATION ${VEXLO_INSTALL_BINDIR})
  if(WIN32)
    vexlo_install_qt_runtime(${VEXLO_INSTALL_BINDIR})
  endif()
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/scenarios/ DESTINATION ${VEXLO_INSTALL_DOCDIR}/scenarios)

if(WIN32)
  install(TARGETS vexlo_standin RUNTIME DESTINATION standin)
  # The README names the window's files where the zip has them.
  if(TARGET vexlo)
    set(WINDOW_FILE "vexlo.exe        the window: the board's control panel, the programmer and\n                 the audio windows (vexlo --help lists its options)\n")
    set(WINDOW_LIBRARIES "Qt6*.dll, lib*.dll, platforms\\, styles\\\n                 Qt's libraries and the compiler's runtime, which vexlo.exe\n                 loads; keep them beside it\n")
    set(WINDOW_STANDIN "                   vexlo --sdk standin\\TW68XX.DLL\n")
    set(WINDOW_SIM "    vexlo --sim\n")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  vexlo_licence_file(${PROJECT_SOURCE_DIR}/packaging/windows/LICENSE.txt.in ${PROJECT_BINARY_DIR}/LICENSE.txt)
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
else()
  if(TARGET vexlo-cli-docs)
    install(FILES ${PROJECT_BINARY_DIR}/src/cli/vexlo-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_BINARY_DIR}/src/cli/vexlo-cli.bash
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vexlo-cli)
  endif()
  if(TARGET vexlo-manual)
    install(FILES ${PROJECT_BINARY_DIR}/src/gui/vexlo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  add_subdirectory(${PROJECT_SOURCE_DIR}/packaging/linux ${PROJECT_BINARY_DIR}/packaging/linux)
endif()

set(CPACK_PACKAGE_NAME vexlo)
set(CPACK_PACKAGE_VENDOR "the vexlo developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Bench tool for a multi-channel capture board")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(arch x86_64)
  else()
    set(arch i686)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vexlo-${PROJECT_VERSION}-windows-${arch})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  # A Debian package: its dependencies are the packages of the libraries the
  # programs load (dpkg-shlibdeps), and Qt's platform plugins, which the
  # window loads at run time where no tool sees it (libqt6gui6 only
  # recommends them).
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGE_CONTACT "the vexlo developers <vexlo@example.org>")
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://vexlo.example.org/)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(TARGET vexlo)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
  endif()
  # The extended description, in lines as the package shows them.
  string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "vexlo drives the capture board's microcontroller over a serial link clocked"
    "on the capture device's GPIO lines and shows every command's result and its"
    "bytes on the wire. It programs the microcontroller's flash from Intel HEX"
    "files and evaluates the board's audio channels: their settings, a live"
    "monitor with an oscilloscope trace and WAV recording, a test of all channels"
    "at once, multi-channel recording and tone analysis with a pass/fail verdict."
    ""
    "The Qt window, vexlo, and its headless twin for scripts and the production"
    "line, vexlo-cli, both run on a simulated board when there is no hardware.")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_VEXLO_OBJCOPY ${CMAKE_OBJCOPY})
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_programs.cmake)
endif()
include(CPack)
