#ifndef VALKORIS_ENCRYPT_TERMINAL_H
#define VALKORIS_ENCRYPT_TERMINAL_H

#include <cstddef>

#include "encrypt/encrypt_input.h"

namespace valkoris {

// Reads the plain value from standard input into value (kInputBufferBytes):
// at a terminal (on Windows: a console) the one line typed after a prompt
// on standard error, with echo off while it is typed and on again however
// the prompt ends (the line, a signal, Ctrl+C, Ctrl+Break, the console
// closed), and on while the program is stopped at the prompt (Ctrl-Z on
// POSIX systems); from a pipe or a file the whole input, as ReadValueStream takes
// it. On a problem the buffer is wiped.
InputProblem ReadStandardInputValue(char* value, std::size_t* length);

}  // namespace valkoris

#endif
