# Writes a manual page from a program's --help text, so that the page of a
# command-line tool never drifts from its help:
#
#   cmake -DPROGRAM=<file> -DNAME=<name> -DSUMMARY=<text> -DVERSION=<version>
#         -DOUTPUT=<file.1> [-DCOMMANDS=<cmd,cmd...>] -P help-to-man.cmake
#
# The help goes in verbatim (no filling), with the characters that troff
# would read as requests or escapes quoted. A program with subcommands names
# them in COMMANDS: each one's "PROGRAM COMMAND --help" follows in a section
# of its own.
foreach(var PROGRAM NAME SUMMARY VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "help-to-man.cmake: ${var} is not set")
  endif()
endforeach()

# The --help text of PROGRAM with the arguments given, quoted for troff.
function(help_text out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} --help
    OUTPUT_VARIABLE help
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR help STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} ${ARGN} --help failed (${status})")
  endif()
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(STRIP "${help}" help)
  set(${out} "${help}" PARENT_SCOPE)
endfunction()

help_text(help)
set(commands "")
if(COMMANDS)
  set(commands ".SH COMMANDS\n")
  string(REPLACE "," ";" COMMANDS "${COMMANDS}")
  foreach(command ${COMMANDS})
    help_text(command_help ${command})
    string(APPEND commands ".SS ${NAME} ${command}\n.nf\n${command_help}\n.fi\n")
  endforeach()
endif()
string(TOUPPER "${NAME}" title)

file(WRITE ${OUTPUT} ".TH ${title} 1 \"\" \"quendrix-test ${VERSION}\" \"User Commands\"
.SH NAME
${NAME} \\- ${SUMMARY}
.SH DESCRIPTION
.nf
${help}
.fi
${commands}.SH SEE ALSO
.BR quendrix_test (1)
")
