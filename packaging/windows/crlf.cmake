# Copies the text file IN to OUT with each line ending in CR LF, as text
# files on Windows do (a line that ends so already is left as it is).
#   cmake -DIN=... -DOUT=... -P crlf.cmake
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
