#ifndef VALKORIS_CONFIG_FILE_IDENTITY_H
#define VALKORIS_CONFIG_FILE_IDENTITY_H

namespace valkoris {

// Whether two names, or an open file and a name, are one file: by the
// system's identity of a file (device and inode; on Windows the volume's
// serial number and the file index), so that links, hard links, the case
// of a name on Windows and either slash name the file they reach.
// file_identity_posix.cpp and file_identity_windows.cpp.
struct FileIdentity {
  bool known;  // false: nothing there, or it cannot be inspected
  unsigned long long volume;
  unsigned long long indexHigh;
  unsigned long long indexLow;
};

// Which file a name stands for when it is a symbolic link: the file it
// leads to (stat), or the link itself (lstat), which is what a rename over
// the name replaces.
enum class LinkIdentity { kFollowed, kOwn };

FileIdentity IdentityOfPath(const char* path, LinkIdentity link);
FileIdentity IdentityOfOpenFile(int fd);

// True only when both are known and the same file.
bool SameIdentity(const FileIdentity& first, const FileIdentity& second);

// Whether the open file fd is the file that path leads to, and the words
// for how that is known ("the same device and inode").
bool IsSameFile(int fd, const char* path);
extern const char kSameFileWords[];

}  // namespace valkoris

#endif
