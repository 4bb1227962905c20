# Writes a manual page from a program's --help text, so that the page of a
# command-line tool never drifts from its help:
#
#   cmake -DPROGRAM=<file> -DNAME=<name> -DSUMMARY=<text> -DVERSION=<version>
#         -DOUTPUT=<file.1> -P help-to-man.cmake
#
# The help goes in verbatim (no filling), with the characters that troff
# would read as requests or escapes quoted.
foreach(var PROGRAM NAME SUMMARY VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "help-to-man.cmake: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} --help
  OUTPUT_VARIABLE help
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${status})")
endif()

string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(STRIP "${help}" help)
string(TOUPPER "${NAME}" title)

file(WRITE ${OUTPUT} ".TH ${title} 1 \"\" \"quendrix-test ${VERSION}\" \"User Commands\"
.SH NAME
${NAME} \\- ${SUMMARY}
.SH DESCRIPTION
.nf
${help}
.fi
.SH SEE ALSO
.BR quendrix_test (1)
")
