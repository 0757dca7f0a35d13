# Writes the manual page IN as plain text to OUT, each line ending in CR
# LF: what `man` shows, without the terminal's bold and underline.
#   cmake -DGROFF=... -DIN=... -DOUT=... -P manual_text.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-o -P-u ${IN}
                OUTPUT_VARIABLE text RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "groff could not format ${IN}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
