# Cross-builds the Windows programs (64-bit) with MinGW-w64 on Debian:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The posix thread model is the one GoogleTest builds with. Everything is
# linked statically, so that the programs need no DLL but Windows' own and
# the ODBC driver manager's. The tests run the programs under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VALKORIS_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VALKORIS_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VALKORIS_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VALKORIS_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VALKORIS_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(VALKORIS_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VALKORIS_WINE})
