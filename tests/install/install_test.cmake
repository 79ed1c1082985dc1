# `cmake --install` of the build into PREFIX: the programs, the manual pages
# (gzipped), the completion, the desktop entry, the icon in every hicolor
# size (each PNG as large as its folder says), the AppStream metadata, the
# copyright file and changelog, and the example scenarios.
#   cmake -DBUILD=... -DSOURCE=... -DPREFIX=... -DGUI=0|1 -P install_test.cmake

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()

set(expected
  bin/vexlo-cli
  share/man/man1/vexlo-cli.1.gz
  share/bash-completion/completions/vexlo-cli
  share/doc/vexlo/copyright
  share/doc/vexlo/changelog.gz)
file(GLOB scenarios RELATIVE ${SOURCE}/scenarios ${SOURCE}/scenarios/*)
foreach(s IN LISTS scenarios)
  list(APPEND expected share/doc/vexlo/scenarios/${s})
endforeach()
set(sizes 16 22 24 32 48 64 128 256)
if(GUI)
  list(APPEND expected
    bin/vexlo
    share/man/man1/vexlo.1.gz
    share/applications/vexlo.desktop
    share/metainfo/org.example.vexlo.metainfo.xml)
  foreach(size IN LISTS sizes)
    list(APPEND expected share/icons/hicolor/${size}x${size}/apps/vexlo.png)
  endforeach()
endif()

file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${installed})
  set(extra ${installed})
  list(REMOVE_ITEM extra ${expected})
  message(FATAL_ERROR "installed files differ:\n  missing: ${missing}\n  not expected: ${extra}")
endif()

# The manual pages and the changelog are gzip files.
foreach(file share/man/man1/vexlo-cli.1.gz share/doc/vexlo/changelog.gz)
  file(READ ${PREFIX}/${file} magic LIMIT 2 HEX)
  if(NOT magic STREQUAL "1f8b")
    message(FATAL_ERROR "${file} is not gzipped")
  endif()
endforeach()

# Each icon's PNG header: width and height as its folder names them.
if(GUI)
  foreach(size IN LISTS sizes)
    set(file ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/vexlo.png)
    file(READ ${file} png LIMIT 24 HEX)
    string(SUBSTRING "${png}" 0 16 signature)
    string(SUBSTRING "${png}" 32 8 width)
    string(SUBSTRING "${png}" 40 8 height)
    math(EXPR width "0x${width}")
    math(EXPR height "0x${height}")
    if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size OR NOT height EQUAL size)
      message(FATAL_ERROR "${file}: ${width}x${height}, not a ${size}x${size} PNG")
    endif()
  endforeach()
endif()

# The copyright file carries the project's licence as it is.
file(READ ${SOURCE}/LICENSE license)
string(STRIP "${license}" license)
file(READ ${PREFIX}/share/doc/vexlo/copyright copyright)
string(FIND "${copyright}" "${license}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the copyright file does not hold LICENSE")
endif()

file(REMOVE_RECURSE ${PREFIX})
list(LENGTH installed count)
message(STATUS "${count} files installed as expected")
