# The manual page rendered as plain text and the README, both with CR LF
# line ends, for the Windows and DOS archives.
#   cmake -DMANDOC=... -DCOL=... -DMANUAL=... -DREADME=... -DOUT=dir -P crlf_texts.cmake
execute_process(COMMAND ${MANDOC} -T ascii ${MANUAL} COMMAND ${COL} -bx
                OUTPUT_VARIABLE manual RESULT_VARIABLE failed)
if(failed OR manual STREQUAL "")
  message(FATAL_ERROR "cannot render ${MANUAL}")
endif()
file(READ ${README} readme)
foreach(text IN ITEMS manual readme)
  string(REPLACE "\r\n" "\n" ${text} "${${text}}")
  string(REPLACE "\n" "\r\n" ${text} "${${text}}")
endforeach()
file(MAKE_DIRECTORY ${OUT})
file(WRITE ${OUT}/KORVANDE.TXT "${manual}")
file(WRITE ${OUT}/README.TXT "${readme}")
