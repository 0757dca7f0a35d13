#ifndef VALKORIS_COMMON_COMMAND_LINE_H
#define VALKORIS_COMMON_COMMAND_LINE_H

namespace valkoris {

// Makes *argc and *argv the program's arguments as UTF-8 texts, which is
// what the file opening expects of a path. On POSIX systems they stay as
// given. On Windows the C library's argv has them in the ANSI code page,
// which loses every character outside it; they are taken again from the
// wide command line and converted. A command line that cannot be taken or
// does not fit leaves the arguments as given.
void TakeCommandLine(int* argc, char*** argv);

}  // namespace valkoris

#endif
