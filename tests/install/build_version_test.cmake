# cmake/build_version.cmake on trees of its own: no git checkout, a clean
# checkout, tracked and untracked changes, a new commit; and the header left
# untouched when what it says has not changed, so that builds stay
# incremental.
#   cmake -DGIT=git -DSCRIPT=... -DTEMPLATE=... -DWORK=folder -P build_version_test.cmake

set(header ${WORK}/header/build_version.h)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tree)

function(write_header)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/tree -DVERSION=2.5 -DTEMPLATE=${TEMPLATE}
                          -DOUTPUT=${header} -P ${SCRIPT}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "build_version.cmake failed (${status})")
  endif()
endfunction()

function(expect_commit case expected)
  write_header()
  file(STRINGS ${header} line REGEX "VEXLO_COMMIT")
  if(NOT line STREQUAL "#define VEXLO_COMMIT \"${expected}\"")
    message(FATAL_ERROR "${case}: expected commit \"${expected}\", the header says: ${line}")
  endif()
  file(STRINGS ${header} line REGEX "VEXLO_PROJECT_VERSION")
  if(NOT line STREQUAL "#define VEXLO_PROJECT_VERSION \"2.5\"")
    message(FATAL_ERROR "${case}: the header's version: ${line}")
  endif()
  message(STATUS "${case}: \"${expected}\"")
endfunction()

function(git)
  execute_process(COMMAND ${GIT} -c user.name=test -c user.email=test@example.org -c init.defaultBranch=main ${ARGN}
                  WORKING_DIRECTORY ${WORK}/tree RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "git ${ARGN} failed")
  endif()
endfunction()

function(head out)
  execute_process(COMMAND ${GIT} rev-parse --short=7 HEAD WORKING_DIRECTORY ${WORK}/tree
                  OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} ${hash} PARENT_SCOPE)
endfunction()

# A tree unpacked from a source archive: no commit, and none of a checkout
# around it is taken (the work folder lies inside the build tree, which may be
# inside a checkout).
file(WRITE ${WORK}/tree/file.txt "one\n")
expect_commit("no checkout" "")

git(init -q)
git(add file.txt)
git(commit -q -m one)
head(first)
expect_commit("clean checkout" "${first}")

# The header is rewritten only when its text changes: a run on the same
# state leaves the file as it was (its time set far back shows it).
execute_process(COMMAND touch -d 2001-01-01 ${header})
write_header()
file(TIMESTAMP ${header} year "%Y" UTC)
if(NOT year STREQUAL "2001")
  message(FATAL_ERROR "an unchanged header was written again")
endif()

file(WRITE ${WORK}/tree/untracked.txt "new\n")
expect_commit("an untracked file" "${first}")

file(WRITE ${WORK}/tree/file.txt "two\n")
expect_commit("a changed tracked file" "${first}-dirty")

git(commit -q -a -m two)
head(second)
if(second STREQUAL first)
  message(FATAL_ERROR "the second commit has the first's hash")
endif()
expect_commit("a new commit" "${second}")

file(REMOVE_RECURSE ${WORK})
