#ifndef VALKORIS_DIAGNOSE_SECTIONS_H
#define VALKORIS_DIAGNOSE_SECTIONS_H

#include "common/child_runner.h"
#include "config/connect_values.h"
#include "config/regular_file.h"
#include "config/text_start.h"
#include "config/value_key.h"

namespace valkoris::diagnose {

// What one run of the report works with, filled section by section. Every
// section runs whatever an earlier one found; a later one says what it
// cannot look at and why.
struct DiagnoseState {
  const char* configPath;
  const char* keyFilePath;
  bool keyFileGiven;  // -k, not the installation's key file
  bool connect;       // --connect
  double seconds;     // -t: the bound of the connection and the count

  FileOpenResult configFile;  // section 1: how the file opened
  bool configIsKeyFile;       // section 1: the same file as the key file: never read
  ValueKeyResult keyFile;     // section 2: LoadValueKey's result
  ValueKeySetting key;        // loaded in section 2, wiped in section 3
  // Section 3: the three values as valkoris looks them up. valuesKnown
  // when they were decrypted with a loaded key; the password is wiped
  // once section 5 is done (or at once when there is no section 5).
  ConnectValues values;
  bool valuesKnown;
  bool databaseHidden;  // DATABASE comes from the record of PASS
  bool loginHidden;     // LOGIN comes from the record of PASS
  bool odbcFileHeld;    // section 4: a driver manager's file would hold its reader
};

void ConfigFileSection(DiagnoseState& state);
void KeyFileSection(DiagnoseState& state);
void LookupSection(DiagnoseState& state);
void OdbcSection(DiagnoseState& state);
void ConnectSection(DiagnoseState& state);

// The platform's facts of a file (file_facts_posix.cpp,
// file_facts_windows.cpp).

// Prints the kind of the file that path names, its owner and who may read
// and write it (POSIX: group and mode; Windows: the accounts of its access
// list), as facts; known is false when it cannot be inspected.
struct FileFacts {
  bool known;
  unsigned mode;  // permission bits (POSIX only)
  bool regular;
  bool folder;
};
FileFacts PrintFileFacts(const char* path);

// The findings on who may read and write the open configuration file fd:
// a PROBLEM when others may write it, a WARNING when others may read it.
void ReportConfigAccess(int fd, const FileFacts& facts);

// The file's permissions as a finding names them: "mode 0644", "access list".
struct PermissionText {
  char text[32];
};
PermissionText PermissionWords(const FileFacts& facts);

// How a child that died ended, as a finding names it after "with": the
// child runner's words, "signal 11, Segmentation fault", "exception
// 0xC0000005, access violation".
struct CrashText {
  char text[128];
};
CrashText ChildCrashWords(int code);
// What a child died of, alone: "Segmentation fault", "exception 0xC0000005,
// access violation".
CrashText ChildCrashName(int code);

// Whether a driver's library loads: a child loads it (so that a library
// that crashes or hangs while it loads cannot take the report with it),
// writes a LibraryLoadReport and returns; the findings name the library
// with words.library ("driver library") and end a failed load with
// words.notLoaded (what valkoris does then).
struct LibraryLoadReport {
  int loaded;
  int hasConnect;  // it exports SQLConnect
  char error[1024];
};
struct LibraryLoadWords {
  const char* library;
  const char* notLoaded;
};
void ReportLibraryLoad(ChildWork load, char* path, const LibraryLoadWords& words);

// A file's opening in words: its state for a fact ("read", "missing"), and
// why it did not open for a finding ("it does not exist ...").
const char* OpenStateWords(FileOpenResult result);
const char* OpenFailureWords(FileOpenResult result);

// "; the system says: Permission denied" for an error number, to end a
// finding with; empty for 0.
struct SystemReasonText {
  char text[160];
};
SystemReasonText SystemReason(int systemError);

// The kind of a file that no reader may be let at: a FIFO, socket or device
// (opening or reading one can wait for ever or never end). nullptr for a
// regular file, a folder, or a name that does not resolve.
const char* SpecialFileKind(const char* path);

// The account of the process's user id and the groups it lacks: the group
// database lists the account in a group that the running process does not
// hold. When one of them is the file's group and its mode lets the group
// read it, the finding says what is missing (a restart of the calling
// service or a new login) and returns true.
bool ReportMissingGroup(const char* path);

}  // namespace valkoris::diagnose

#endif
