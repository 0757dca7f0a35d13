// Section 4: the ODBC environment as the driver manager sees it for this
// account: its files, the data source, its driver and whether the driver's
// library loads, and the data source's settings that a check trips over.
// The driver manager names the files and reads them (see odbc_files.h),
// each only after its kind is known: a FIFO, socket or device among them
// is reported and never read. The library is loaded in a child process, so
// that a library that crashes or hangs while it loads cannot take the
// report with it.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/child_runner.h"
#include "common/descriptor_io.h"
#include "common/monotonic_clock.h"
#include "config/regular_file.h"
#include "diagnose/odbc_files.h"
#include "diagnose/odbc_shared.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"

#ifndef VALKORIS_ODBC_DRIVER_DIR
#error "VALKORIS_ODBC_DRIVER_DIR names the driver manager's driver folder and is set by the build"
#endif

namespace valkoris::diagnose {

namespace {

constexpr const char kDefaultDataSource[] = "DEFAULT";
constexpr const char kNotFound[] = "Data source name not found and no default driver specified";
// The driver manager's longest ini value.
constexpr int kEntryBytes = 1001;
constexpr int kListBytes = 64 * 1024;
constexpr int kCheckedNames = 100;

OdbcFiles Files;
char NameList[kListBytes];
char SourceList[kListBytes];
char OtherList[kListBytes];

// Whether the driver lists may be asked: the driver manager reads the
// system and the user list together.
enum class DriverLists {
  kRead,
  kUnreadable,  // the system list cannot be opened
  kHeld,        // one of them is a special file, which would hold the reader
};

struct FileState {
  const char* path;
  FileOpenResult opened;
  bool asked;  // exists, and is not the other file again: the driver manager is asked
};

void EnvironmentFact(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    Fact("%s: not set", name);
  } else {
    Fact("%s: set to \"%s\"", name, Escaped(value).text);
  }
}

// The driver manager's own sections of odbc.ini: no data sources.
bool IsDriverManagerSection(const char* name) {
  return strcasecmp(name, "ODBC Data Sources") == 0 || strcasecmp(name, "ODBC") == 0;
}

// Names from a zero-separated list, skipping the driver manager's own
// sections of odbc.ini.
void NamesFact(const char* lead, const char* list, std::size_t size) {
  ListedNames names;
  StartNameList(names);
  for (std::size_t at = 0; at < size && list[at] != '\0';) {
    const char* name = list + at;
    const std::size_t length = strnlen(name, size - at);
    at += length + 1;
    if (!IsDriverManagerSection(name)) {
      AddListedName(names, name, length);
    }
  }
  NameListFact(lead, names);
}

// Where the driver manager found a data source: the first file whose
// section of that name has a Driver entry, the user file first.
struct DataSource {
  bool found;
  DataSourceFile file;
  char driver[kEntryBytes];  // the Driver entry: a driver's name or a library path
  bool inOtherFile;          // the system file has it too
  bool withoutDriver[2];     // a section of that name without a Driver entry
};

struct Driver {
  bool registered;
  char library[kEntryBytes];
};

void FindDataSource(const char* name, const FileState states[2], DataSource& source) {
  std::memset(&source, 0, sizeof source);
  const DataSourceFile order[2] = {DataSourceFile::kUser, DataSourceFile::kSystem};
  for (int i = 0; i < 2; ++i) {
    // Asked about only when the file exists: the driver manager would
    // otherwise create it.
    if (!states[i].asked) {
      continue;
    }
    char driver[kEntryBytes];
    if (ReadDataSourceEntry(order[i], name, "Driver", driver, sizeof driver) > 0) {
      if (!source.found) {
        source.found = true;
        source.file = order[i];
        std::memcpy(source.driver, driver, sizeof driver);
      } else {
        source.inOtherFile = true;
      }
    } else if (HasDataSourceSection(order[i], name)) {
      source.withoutDriver[i] = true;
    }
  }
}

// The library of a driver's name, as the driver manager takes it: Driver64,
// else Driver, from the driver lists. A path is its own library.
void FindDriver(const char* driverEntry, DriverLists lists, Driver& driver) {
  std::memset(&driver, 0, sizeof driver);
  if (driverEntry[0] == '/') {
    driver.registered = true;
    std::snprintf(driver.library, sizeof driver.library, "%s", driverEntry);
    return;
  }
  if (lists != DriverLists::kRead) {
    return;
  }
  if (ReadDriverEntry(driverEntry, "Driver64", driver.library, sizeof driver.library) == 0) {
    ReadDriverEntry(driverEntry, "Driver", driver.library, sizeof driver.library);
  }
  driver.registered = driver.library[0] != '\0';
}

// --- Loading the library, in a child process -------------------------------

int LoadLibrary(int fd, void* context) {
  LibraryLoadReport report = {};
  void* handle = dlopen(static_cast<const char*>(context), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    std::snprintf(report.error, sizeof report.error, "%s", error != nullptr ? error : "");
  } else {
    report.loaded = 1;
    report.hasConnect = dlsym(handle, "SQLConnect") != nullptr ? 1 : 0;
    dlclose(handle);
  }
  WriteAll(fd, &report, sizeof report);
  return 0;
}

// A bare file name is looked for in the driver manager's driver folder,
// else through the loader's search path, as the driver manager loads it.
void ResolveLibrary(const char* library, char* path, std::size_t size) {
  if (std::strchr(library, '/') == nullptr) {
    std::snprintf(path, size, "%s/%s", VALKORIS_ODBC_DRIVER_DIR, library);
    struct stat info;
    if (stat(path, &info) == 0) {
      return;
    }
  }
  std::snprintf(path, size, "%s", library);
}

void CheckLibrary(const char* library) {
  char path[2 * kEntryBytes + 64];
  ResolveLibrary(library, path, sizeof path);
  if (std::strcmp(path, library) != 0) {
    Fact("driver library: %s (found in the driver manager's driver folder)", Escaped(path).text);
  } else if (std::strchr(library, '/') == nullptr) {
    Fact(
        "driver library: %s (not in the driver folder %s: looked for through the loader's search "
        "path)",
        Escaped(library).text, VALKORIS_ODBC_DRIVER_DIR);
  } else {
    Fact("driver library: %s", Escaped(path).text);
  }
  ReportLibraryLoad(
      LoadLibrary, path,
      {"driver library", "valkoris ends with status 99 (01000 \"Can't open lib ...\")"});
}

// A FIFO, socket or device named as one of the driver manager's files would
// hold its reader (the driver manager opens and reads its files without a
// bound): it is a problem, and nothing here reads it. A regular file that
// begins with a byte-order mark or is UTF-16 has no section for the driver
// manager. Returns true for a special file.
bool CheckOdbcFile(const char* role, const char* path, FileOpenResult opened) {
  const char* kind = SpecialFileKind(path);
  if (kind != nullptr) {
    Problem(
        "%s %s is a %s: the driver manager would wait on it or read it without end (a "
        "connection of valkoris hangs); it is not read here",
        role, Escaped(path).text, kind);
    return true;
  }
  if (opened == FileOpenResult::kOpened) {
    const TextStart start = ReadTextStart(path);
    if (start != TextStart::kPlain) {
      Warning("%s %s %s %s: the driver manager reads no section of it; save it as plain text", role,
              Escaped(path).text, start == TextStart::kUtf8Mark ? "begins with" : "is",
              TextStartWords(start));
    }
  }
  return false;
}

// The driver manager's tracing writes every call, the connection's
// password among its arguments, to its trace file.
void ReportTracing() {
  char trace[kEntryBytes];
  ReadDriverEntry("ODBC", "Trace", trace, sizeof trace);
  if (!SwitchedOn(trace)) {
    return;
  }
  char traceFile[kEntryBytes];
  ReadDriverEntry("ODBC", "TraceFile", traceFile, sizeof traceFile);
  Warning(
      "the driver manager traces every call (Trace=%s in the [ODBC] section of the driver "
      "lists): the trace file %s receives the password with the connection; set Trace=No",
      Escaped(trace).text, traceFile[0] != '\0' ? Escaped(traceFile).text : "/tmp/sql.log");
}

const char* FileWords(DataSourceFile file) {
  return file == DataSourceFile::kUser ? "the user file" : "the system file";
}

const char* FilePath(DataSourceFile file) {
  return file == DataSourceFile::kUser ? Files.userDataSources : Files.systemDataSources;
}

constexpr const char* kInDataSource = "the data source";

// CommLog and Debug (psqlODBC's names) make a driver write its
// communication with the server, which can hold the password, to log files;
// the data source's own setting wins over the driver's default in the driver
// lists.
void ReportLogSetting(const char* name, const DataSource& source, const char* entry,
                      DriverLists lists) {
  char value[kEntryBytes];
  const char* where = kInDataSource;
  if (ReadDataSourceEntry(source.file, name, entry, value, sizeof value) == 0) {
    if (source.driver[0] == '/' || lists != DriverLists::kRead ||
        ReadDriverEntry(source.driver, entry, value, sizeof value) == 0) {
      return;
    }
    where = "the driver's defaults in the driver lists";
  }
  if (!SwitchedOn(value)) {
    return;
  }
  if (source.driver[0] == '/') {
    Warning(
        "%s=%s in %s: the driver writes its communication with the server, which can hold the "
        "password, to log files; set %s=0 in the data source",
        entry, Escaped(value).text, where, entry);
    return;
  }
  // psqlODBC reads the setting from the driver's entry as well: a 0 in the
  // data source alone silences this warning while a log is still written.
  Warning(
      "%s=%s in %s: the driver writes its communication with the server, which can hold the "
      "password, to log files; switch it off in the driver's entry, which psqlODBC reads too: "
      "the line %s=0 in the section [%s] of the driver list %s%s",
      entry, Escaped(value).text, where, entry, Escaped(source.driver).text,
      Escaped(Files.systemDrivers).text,
      where == kInDataSource ? ", and the same line in the data source" : "");
}

// Whether a library file's name holds a word, without regard to case.
bool LibraryNamed(const char* library, const char* word) {
  const char* slash = std::strrchr(library, '/');
  return strcasestr(slash != nullptr ? slash + 1 : library, word) != nullptr;
}

// The settings of the data source that a check trips over: logs that write
// secrets, and a server left to the driver's default.
void ReportSettings(const char* name, const DataSource& source, const char* library,
                    DriverLists lists) {
  ReportLogSetting(name, source, "CommLog", lists);
  ReportLogSetting(name, source, "Debug", lists);
  char value[kEntryBytes];
  if (LibraryNamed(library, "psqlodbc")) {
    if (ReadDataSourceEntry(source.file, name, "Servername", value, sizeof value) == 0) {
      Fact(
          "no server name (Servername) in the data source: psqlODBC connects to the local "
          "server through libpq's default Unix socket (in /var/run/postgresql on Debian)");
    }
  } else if (LibraryNamed(library, "maodbc") || LibraryNamed(library, "myodbc")) {
    if (ReadDataSourceEntry(source.file, name, "Server", value, sizeof value) == 0) {
      char socket[kEntryBytes];
      ReadDataSourceEntry(source.file, name, "Socket", socket, sizeof socket);
      Fact(
          "no server name (Server) in the data source: the MariaDB driver connects to localhost "
          "through %s%s",
          socket[0] != '\0' ? "the Unix socket " : "the default Unix socket",
          socket[0] != '\0' ? Escaped(socket).text : " (/run/mysqld/mysqld.sock on Debian)");
    }
  }
}

// Follows the data source's driver to its library; returns false when the
// driver is not registered (the driver manager then tries [Default]).
bool FollowDriver(const char* name, const char* shown, const DataSource& source,
                  DriverLists lists) {
  Driver driver;
  FindDriver(source.driver, lists, driver);
  if (lists == DriverLists::kHeld && source.driver[0] != '/') {
    Fact("the driver \"%s\" is not looked up: the driver lists are not read (see above)",
         Escaped(source.driver).text);
    return true;
  }
  if (source.driver[0] == '/') {
    Fact("%s names its driver library directly", shown);
  } else if (!driver.registered) {
    Problem("the driver \"%s\" of %s is not registered in the driver lists (%s, %s)%s",
            Escaped(source.driver).text, shown, Escaped(Files.systemDrivers).text,
            Escaped(Files.userDrivers).text,
            lists == DriverLists::kRead ? "" : ": the system driver list cannot be read");
    if (lists == DriverLists::kRead) {
      ListDrivers(NameList, sizeof NameList);
      NamesFact("registered drivers", NameList, sizeof NameList);
    }
    return false;
  } else {
    Ok("the driver \"%s\" is registered, its library: %s", Escaped(source.driver).text,
       Escaped(driver.library).text);
  }
  ReportSettings(name, source, driver.library, lists);
  CheckLibrary(driver.library);
  return true;
}

// "FILE (missing) and FILE (read)", one file when both are the same.
struct SearchedText {
  char text[2 * kShownBytes + 64];
};

SearchedText SearchedFiles(const FileState states[2]) {
  SearchedText searched = {};
  char* text = searched.text;
  constexpr std::size_t kRoom = sizeof searched.text;
  const bool same = std::strcmp(states[0].path, states[1].path) == 0;
  std::snprintf(text, kRoom, "%s (%s)", Escaped(states[0].path).text,
                OpenStateWords(states[0].opened));
  if (!same) {
    const std::size_t used = std::strlen(text);
    std::snprintf(text + used, kRoom - used, " and %s (%s)", Escaped(states[1].path).text,
                  OpenStateWords(states[1].opened));
  }
  return searched;
}

// Splits the sections of a data source file into data sources (with a
// Driver entry) and others. Each look costs a read of the file, so only the
// first kCheckedNames are looked at; the rest are listed as data sources.
void SplitSections(DataSourceFile file, const char* list, std::size_t size) {
  std::memset(SourceList, 0, sizeof SourceList);
  std::memset(OtherList, 0, sizeof OtherList);
  std::size_t sources = 0;
  std::size_t others = 0;
  int checked = 0;
  for (std::size_t at = 0; at < size && list[at] != '\0';) {
    const char* name = list + at;
    const std::size_t length = strnlen(name, size - at);
    at += length + 1;
    bool source = true;
    if (checked < kCheckedNames && !IsDriverManagerSection(name)) {
      ++checked;
      char driver[kEntryBytes];
      source = ReadDataSourceEntry(file, name, "Driver", driver, sizeof driver) > 0;
    }
    char* to = source ? SourceList : OtherList;
    std::size_t& used = source ? sources : others;
    // Room for the name, its zero byte and the list's closing one.
    if (used + length + 2 <= sizeof SourceList) {
      std::memcpy(to + used, name, length);
      used += length + 1;
    }
  }
}

void ListDataSources(const FileState states[2]) {
  const DataSourceFile order[2] = {DataSourceFile::kUser, DataSourceFile::kSystem};
  for (int i = 0; i < 2; ++i) {
    if (!states[i].asked) {
      continue;
    }
    ListDataSourceSections(order[i], NameList, sizeof NameList);
    SplitSections(order[i], NameList, sizeof NameList);
    char lead[kShownBytes + 128];
    std::snprintf(lead, sizeof lead, "data sources in %s", Escaped(states[i].path).text);
    NamesFact(lead, SourceList, sizeof SourceList);
    if (OtherList[0] != '\0') {
      std::snprintf(lead, sizeof lead,
                    "sections without a Driver entry in %s (no data source: the driver manager "
                    "does not take them)",
                    Escaped(states[i].path).text);
      NamesFact(lead, OtherList, sizeof OtherList);
    }
  }
}

void CheckDataSource(const DiagnoseState& state, const FileState states[2], DriverLists lists) {
  char shown[kShownBytes + 32];
  std::snprintf(shown, sizeof shown, "the data source \"%s\"", Escaped(state.values.database).text);
  const char* name = state.values.database;
  DataSource source;
  bool named = name[0] != '\0';
  if (named) {
    FindDataSource(name, states, source);
    for (int i = 0; i < 2; ++i) {
      if (source.withoutDriver[i]) {
        Problem(
            "%s has a section in %s, but without a Driver entry: the driver manager does not "
            "take it",
            shown, Escaped(states[i].path).text);
      }
    }
    if (source.found) {
      Ok("%s is defined in %s, %s, with the driver \"%s\"", shown, FileWords(source.file),
         Escaped(FilePath(source.file)).text, Escaped(source.driver).text);
      if (source.inOtherFile) {
        Fact("the system file defines it too; the user file's definition is the one taken");
      }
      if (FollowDriver(name, shown, source, lists)) {
        return;
      }
    }
  }
  // Not found, or its driver is not registered: the driver manager takes
  // the [Default] data source when there is one.
  DataSource fallback;
  FindDataSource(kDefaultDataSource, states, fallback);
  if (fallback.found) {
    Warning("%s is %s; only the [Default] data source of %s catches it, with the driver \"%s\"",
            shown, named ? (source.found ? "not usable" : "not defined") : "empty",
            Escaped(FilePath(fallback.file)).text, Escaped(fallback.driver).text);
    if (FollowDriver(kDefaultDataSource, "the [Default] data source", fallback, lists)) {
      return;
    }
  }
  if (!named) {
    Problem(
        "the data source name is empty, and no [Default] data source catches it; valkoris "
        "ends with status 99 (IM002 \"%s\")",
        kNotFound);
  } else if (!source.found) {
    Problem(
        "%s is not defined in the files the driver manager reads for this account: %s; "
        "valkoris ends with status 99 (IM002 \"%s\")",
        shown, SearchedFiles(states).text, kNotFound);
    ListDataSources(states);
    Fact(
        "a data source in another account's ~/.odbc.ini, or in a file that ODBCINI or "
        "ODBCSYSINI name only in another environment (a login shell, not cron), is not seen here");
  } else {
    Fact("valkoris ends with status 99 (IM002 \"%s\")", kNotFound);
  }
}

}  // namespace

void OdbcSection(DiagnoseState& state) {
  BeginSection(4, "ODBC environment (as the driver manager sees it for this account)");
  const uid_t uid = getuid();
  const passwd* account = getpwuid(uid);
  Fact("account: %s (uid %lu), home folder %s",
       account != nullptr ? Escaped(account->pw_name).text : "?", static_cast<unsigned long>(uid),
       account != nullptr ? Escaped(account->pw_dir).text : "?");
  for (std::size_t i = 0; i < kOdbcEnvironmentNameCount; ++i) {
    EnvironmentFact(kOdbcEnvironmentNames[i]);
  }

  FindOdbcFiles(Files);
  FileState states[2] = {
      {Files.userDataSources, ProbeRegularFile(Files.userDataSources), false},
      {Files.systemDataSources, ProbeRegularFile(Files.systemDataSources), false}};
  const bool sameFile = std::strcmp(states[0].path, states[1].path) == 0;
  states[0].asked = states[0].opened == FileOpenResult::kOpened;
  states[1].asked = states[1].opened == FileOpenResult::kOpened && !sameFile;
  const FileOpenResult systemDrivers = ProbeRegularFile(Files.systemDrivers);
  const FileOpenResult userDrivers = ProbeRegularFile(Files.userDrivers);
  Fact("data sources, user file: %s (%s)", Escaped(states[0].path).text,
       OpenStateWords(states[0].opened));
  Fact("data sources, system file: %s (%s)", Escaped(states[1].path).text,
       sameFile ? "the same file" : OpenStateWords(states[1].opened));
  Fact("drivers, system list: %s (%s)", Escaped(Files.systemDrivers).text,
       OpenStateWords(systemDrivers));
  Fact("drivers, user list: %s (%s)", Escaped(Files.userDrivers).text, OpenStateWords(userDrivers));
  // The driver lists are read together: both must be safe to read.
  const bool userListSpecial =
      CheckOdbcFile("the user driver list", Files.userDrivers, userDrivers);
  const bool systemListSpecial =
      CheckOdbcFile("the system driver list", Files.systemDrivers, systemDrivers);
  const bool userSourcesSpecial =
      CheckOdbcFile("the user data source file", states[0].path, states[0].opened);
  const bool systemSourcesSpecial =
      !sameFile && CheckOdbcFile("the system data source file", states[1].path, states[1].opened);
  DriverLists lists = DriverLists::kRead;
  state.odbcFileHeld =
      userListSpecial || systemListSpecial || userSourcesSpecial || systemSourcesSpecial;
  if (userListSpecial || systemListSpecial) {
    lists = DriverLists::kHeld;
  } else if (systemDrivers != FileOpenResult::kOpened) {
    lists = DriverLists::kUnreadable;
  } else {
    ReportTracing();
  }

  if (!DataSourceNameUsable(state)) {
    return;
  }
  CheckDataSource(state, states, lists);
}

}  // namespace valkoris::diagnose
