# Run by CPack on the Debian package's staged files, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): the programs, already stripped, also lose their
# .comment section (the compiler's version strings), as the programs of
# Debian's own packages do.

file(GLOB programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_VEXLO_OBJCOPY}" --remove-section=.comment "${program}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objcopy --remove-section=.comment ${program} failed")
  endif()
endforeach()
