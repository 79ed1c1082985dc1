# Writes the build's version header: cmake -DSOURCE_DIR=... -DVERSION=...
# -DTEMPLATE=... -DOUTPUT=... -P build_version.cmake
#
# COMMIT is the checkout's abbreviated commit, "-dirty" added when tracked
# files differ from it, or empty when SOURCE_DIR is no git checkout (a source
# tarball) or git is missing. Git runs without optional locks, so a build
# never holds the index lock that a git command run beside it would need.
# configure_file leaves OUTPUT untouched when its text is unchanged, so the
# build recompiles only after a commit or a change of the tree's state.

set(COMMIT "")
if(EXISTS "${SOURCE_DIR}/.git")
  find_package(Git QUIET)
endif()
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" --no-optional-locks rev-parse --short=7 HEAD
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE head_status ERROR_QUIET)
  if(head_status EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
    execute_process(COMMAND "${GIT_EXECUTABLE}" --no-optional-locks status --porcelain --untracked-files=no
                    WORKING_DIRECTORY "${SOURCE_DIR}"
                    OUTPUT_VARIABLE changes
                    RESULT_VARIABLE status_status ERROR_QUIET)
    set(COMMIT "${head}")
    if(NOT status_status EQUAL 0 OR NOT changes STREQUAL "")
      string(APPEND COMMIT "-dirty")
    endif()
  endif()
endif()

configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
