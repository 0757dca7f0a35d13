#ifndef VALKORIS_COMMON_PRINTF_FORMAT_H
#define VALKORIS_COMMON_PRINTF_FORMAT_H

// The compiler's check of a printf-like function's format (text is the
// number of the format argument, first that of the first value): against
// the C99 printf family, which MinGW's own runtime gives on Windows (the
// build asks for it) and the C library gives elsewhere.
#ifdef __MINGW32__
#define VALKORIS_PRINTF(text, first) __attribute__((format(gnu_printf, text, first)))
#else
#define VALKORIS_PRINTF(text, first) __attribute__((format(printf, text, first)))
#endif

#endif
