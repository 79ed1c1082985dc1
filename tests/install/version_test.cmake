# --version of the built programs: "NAME VERSION" or "NAME VERSION (COMMIT)",
# status 0, nothing on stderr; vexlo's --help and --version with no display
# and a platform that does not exist, so that they fail if the window's
# application were started for them.
#   cmake -DVERSION=1.0 -DCLI=path/vexlo-cli [-DGUI=path/vexlo] -P version_test.cmake

string(REPLACE "." "\\." version "${VERSION}")
set(commit " \\([0-9a-f]+(-dirty)?\\)")

function(expect name)
  cmake_parse_arguments(E "" "OUTPUT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          QT_QPA_PLATFORM=no-such-platform ${E_COMMAND}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "${E_OUTPUT}")
    message(FATAL_ERROR "${name}: status ${status}\nstdout: ${out}\nstderr: ${err}\nexpected stdout: ${E_OUTPUT}")
  endif()
  message(STATUS "${name}: ${out}")
endfunction()

expect("vexlo-cli --version" COMMAND ${CLI} --version OUTPUT "^vexlo-cli ${version}(${commit})?\n$")
# Options after --version are not acted on: no scenario file is read.
expect("vexlo-cli --version --sim missing.json" COMMAND ${CLI} --version --sim missing.json discover
       OUTPUT "^vexlo-cli ${version}(${commit})?\n$")

if(GUI)
  expect("vexlo --version" COMMAND ${GUI} --version OUTPUT "^vexlo ${version}(${commit})?\n$")
  expect("vexlo -v" COMMAND ${GUI} -v OUTPUT "^vexlo ${version}(${commit})?\n$")
  expect("vexlo --help" COMMAND ${GUI} --help OUTPUT "^Usage: [^\n]*vexlo \\[options\\]\n.*-v, --version .*--sim <FILE> ")
endif()
