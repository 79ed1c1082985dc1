# The window on Windows (a mingw-w64 build against Qt for the target, from
# scripts/qt-windows.sh): what a Qt program needs beside it, copied next to
# the programs in the build folder (so that they and their tests run from
# there) and installed beside vexlo.exe (the zip). It is what Qt's own
# deployment tool would copy for these programs: Qt's libraries, the
# platform plugins (windows for the screen, offscreen for tests and
# headless checks), the Windows style, and the compiler's runtime libraries
# that Qt's libraries link.
#
# Qt's libraries use the compiler's shared runtime, so the programs linking
# Qt must too (vexlo_use_shared_runtime): one copy of the C++ runtime in
# the process, not a static one beside Qt's.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(libgcc libgcc_s_seh-1.dll)
else()
  set(libgcc libgcc_s_dw2-1.dll)
endif()
set(VEXLO_WINDOWS_RUNTIME)
foreach(name libstdc++-6.dll ${libgcc} libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${name}")
  endif()
  get_filename_component(path ${path} REALPATH)
  list(APPEND VEXLO_WINDOWS_RUNTIME ${path})
endforeach()

# Beside each program: the runtime, Qt's libraries, and each plugin in its
# folder (FOLDER=TARGET).
set(VEXLO_QT_FILES ${VEXLO_WINDOWS_RUNTIME})
foreach(library Qt6::Core Qt6::Gui Qt6::Widgets)
  list(APPEND VEXLO_QT_FILES $<TARGET_FILE:${library}>)
endforeach()
set(VEXLO_QT_PLUGINS
  platforms=Qt6::QWindowsIntegrationPlugin
  platforms=Qt6::QOffscreenIntegrationPlugin
  styles=Qt6::QWindowsVistaStylePlugin)

# vexlo_use_shared_runtime(): the programs of the calling folder link the
# compiler's runtime as Qt does (the toolchain links it statically).
macro(vexlo_use_shared_runtime)
  foreach(flags CMAKE_EXE_LINKER_FLAGS CMAKE_SHARED_LINKER_FLAGS CMAKE_MODULE_LINKER_FLAGS)
    string(REGEX REPLACE "-static(-libgcc|-libstdc\\+\\+)?" "" ${flags} "${${flags}}")
  endforeach()
endmacro()

# vexlo_qt_runtime(TARGET [TEST]): after TARGET is built, its folder holds
# what it needs to start. TEST also puts there Qt's test library and, for
# the offscreen platform, fonts (Qt looks for them in lib/fonts below the
# prefix that a qt.conf beside the program sets): a test that measures text
# needs real glyphs.
function(vexlo_qt_runtime target)
  set(dir $<TARGET_FILE_DIR:${target}>)
  set(files ${VEXLO_QT_FILES})
  set(commands)
  if(ARGV1 STREQUAL "TEST")
    list(APPEND files $<TARGET_FILE:Qt6::Test>)
    find_file(VEXLO_TEST_FONT DejaVuSans.ttf PATHS /usr/share/fonts/truetype/dejavu NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    get_filename_component(fonts ${VEXLO_TEST_FONT} DIRECTORY)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/qt.conf "[Paths]\nPrefix=.\n")
    list(APPEND commands
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_BINARY_DIR}/qt.conf ${dir}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/lib/fonts
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${fonts}/DejaVuSans.ttf ${fonts}/DejaVuSans-Bold.ttf
              ${fonts}/DejaVuSansMono.ttf ${dir}/lib/fonts)
  endif()
  foreach(pair IN LISTS VEXLO_QT_PLUGINS)
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 folder)
    list(GET pair 1 plugin)
    list(APPEND commands
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/${folder}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${plugin}> ${dir}/${folder})
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files} ${dir}
    ${commands}
    VERBATIM)
endfunction()

# vexlo_install_qt_runtime(DESTINATION): the same beside the installed
# window, stripped of what only a debugger reads.
function(vexlo_install_qt_runtime destination)
  install(FILES ${VEXLO_QT_FILES} DESTINATION ${destination})
  foreach(pair IN LISTS VEXLO_QT_PLUGINS)
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 folder)
    list(GET pair 1 plugin)
    install(FILES $<TARGET_FILE:${plugin}> DESTINATION ${destination}/${folder})
  endforeach()
  install(CODE "
    file(GLOB_RECURSE libraries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/*.dll\")
    foreach(library IN LISTS libraries)
      if(NOT library MATCHES \"/standin/\")
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${library}\" COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()")
endfunction()
