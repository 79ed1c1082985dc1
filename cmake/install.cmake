# What `cmake --install` puts where, and the packages CPack makes of it.
#
# Windows: one folder, unpacked from a zip (scripts/cross-windows.sh
# --package): the programs at its top, where the vendor's TW68XX.DLL goes
# beside them; the stand-in library in standin/, never beside the programs,
# so that it is loaded only when named with --sdk; the example scenarios.

include(GNUInstallDirs)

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
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/scenarios/ DESTINATION ${VEXLO_INSTALL_DOCDIR}/scenarios)

if(WIN32)
  install(TARGETS vexlo_standin RUNTIME DESTINATION standin)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt DESTINATION .)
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
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
