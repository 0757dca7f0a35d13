#ifndef VALKORIS_COMMON_STANDARD_DESCRIPTORS_H
#define VALKORIS_COMMON_STANDARD_DESCRIPTORS_H

namespace valkoris {

// A standard descriptor that is closed at the start gets /dev/null (on
// Windows: a standard handle that is missing gets NUL), so that no file,
// pipe or connection the program opens takes its place and receives what is
// printed. Returns true when standard output was closed. When the null
// device cannot take the place, the process ends at once with failureStatus.
bool OpenClosedStandardDescriptors(int failureStatus);

}  // namespace valkoris

#endif
