#ifndef VALKORIS_TESTS_WINDOWS_TEMP_FOLDER_H
#define VALKORIS_TESTS_WINDOWS_TEMP_FOLDER_H

// The unit tests make their files in a folder of their own, named by
// mkdtemp, which MinGW-w64's C library lacks: the same for the Windows
// build. Under Wine the tests' /tmp is the Linux one.
char* mkdtemp(char* pattern);

#endif
