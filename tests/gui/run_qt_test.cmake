# cmake -DRUNNER=... -DPROGRAM=... -DLOG=... -P run_qt_test.cmake
# Runs a Qt test program of a Windows build through RUNNER (the build's
# emulator) on the offscreen platform, with its log written to LOG, then
# prints the log: under Wine what a Qt program writes to its standard
# output never reaches CTest. The status is the program's.
file(REMOVE ${LOG})
execute_process(COMMAND ${RUNNER} ${PROGRAM} -platform offscreen -o ${LOG},txt RESULT_VARIABLE status)
if(EXISTS ${LOG})
  file(READ ${LOG} text)
  message("${text}")
else()
  message("${PROGRAM} wrote no log")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM}: exit status ${status}")
endif()
