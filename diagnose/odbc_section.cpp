// Section 4: the ODBC environment as the driver manager sees it for this
// account: its files, the data source, its driver and whether the driver's
// library loads. The driver manager names the files and reads them (see
// odbc_files.h); the library is loaded in a child process, so that a
// library that crashes or hangs while it loads cannot take the report with
// it.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/regular_file.h"
#include "diagnose/child_run.h"
#include "diagnose/odbc_files.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"

#ifndef VALKORIS_ODBC_DRIVER_DIR
#error "VALKORIS_ODBC_DRIVER_DIR names the driver manager's driver folder and is set by the build"
#endif

namespace valkoris::diagnose {

namespace {

constexpr const char kDefaultDataSource[] = "DEFAULT";
constexpr const char kNotFound[] = "Data source name not found and no default driver specified";
constexpr long kLoadSeconds = 10;
// The driver manager's longest ini value.
constexpr int kEntryBytes = 1001;
constexpr int kListBytes = 64 * 1024;
constexpr int kListedNames = 20;

OdbcFiles Files;
char NameList[kListBytes];

struct FileState {
  const char* path;
  FileOpenResult opened;
  bool asked;  // exists, and is not the other file again: the driver manager is asked
};

const char* StateWords(FileOpenResult result) {
  switch (result) {
    case FileOpenResult::kOpened:
      return "read";
    case FileOpenResult::kMissing:
      return "missing";
    case FileOpenResult::kNoPermission:
      return "not readable by this account";
    case FileOpenResult::kNotRegular:
      return "not a regular file";
    case FileOpenResult::kFailed:
      return "cannot be opened";
  }
  return "cannot be opened";
}

void EnvironmentFact(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    Fact("%s: not set", name);
  } else {
    Fact("%s: set to \"%s\"", name, Escaped(value));
  }
}

// Names from a zero-separated list, skipping the driver manager's own
// sections of odbc.ini.
void NamesFact(const char* lead, const char* list, std::size_t size) {
  char text[2048];
  std::size_t used = 0;
  int names = 0;
  int more = 0;
  text[0] = '\0';
  for (std::size_t at = 0; at < size && list[at] != '\0';) {
    const char* name = list + at;
    const std::size_t length = strnlen(name, size - at);
    at += length + 1;
    if (strcasecmp(name, "ODBC Data Sources") == 0 || strcasecmp(name, "ODBC") == 0) {
      continue;
    }
    if (names >= kListedNames) {
      ++more;
      continue;
    }
    const int n = std::snprintf(text + used, sizeof text - used, "%s\"%s\"", names > 0 ? ", " : "",
                                EscapedBytes(name, length));
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text - used) {
      ++more;
      continue;
    }
    used += static_cast<std::size_t>(n);
    ++names;
  }
  if (names == 0) {
    Fact("%s: none", lead);
  } else if (more > 0) {
    Fact("%s: %s and %d more", lead, text, more);
  } else {
    Fact("%s: %s", lead, text);
  }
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
void FindDriver(const char* driverEntry, bool driverListReadable, Driver& driver) {
  std::memset(&driver, 0, sizeof driver);
  if (driverEntry[0] == '/') {
    driver.registered = true;
    std::snprintf(driver.library, sizeof driver.library, "%s", driverEntry);
    return;
  }
  if (!driverListReadable) {
    return;
  }
  if (ReadDriverEntry(driverEntry, "Driver64", driver.library, sizeof driver.library) == 0) {
    ReadDriverEntry(driverEntry, "Driver", driver.library, sizeof driver.library);
  }
  driver.registered = driver.library[0] != '\0';
}

// --- Loading the library, in a child process -------------------------------

struct LoadReport {
  int loaded;
  int hasConnect;
  char error[1024];
};

void LoadLibrary(int fd, void* context) {
  LoadReport report = {};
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
    Fact("driver library: %s (found in the driver manager's driver folder)", Escaped(path));
  } else if (std::strchr(library, '/') == nullptr) {
    Fact(
        "driver library: %s (not in the driver folder %s: looked for through the loader's search "
        "path)",
        Escaped(library), VALKORIS_ODBC_DRIVER_DIR);
  } else {
    Fact("driver library: %s", Escaped(path));
  }
  std::fflush(stdout);
  LoadReport report = {};
  unsigned char buffer[sizeof report];
  const ChildResult result = RunInChild(
      LoadLibrary, path, SecondsAfter(MonotonicNow(), kLoadSeconds), buffer, sizeof buffer);
  if (result.received == sizeof report) {
    std::memcpy(&report, buffer, sizeof report);
    report.error[sizeof report.error - 1] = '\0';
  }
  if (result.end == ChildEnd::kNotStarted) {
    Problem("the driver library could not be tried: no process for it (%s)",
            std::strerror(result.code));
  } else if (result.end == ChildEnd::kTimedOut) {
    Problem("loading the driver library did not end within %ld s", kLoadSeconds);
  } else if (result.end == ChildEnd::kSignaled || result.received != sizeof report) {
    Problem("loading the driver library ended its process (%s)",
            result.end == ChildEnd::kSignaled ? strsignal(result.code) : "no answer");
  } else if (report.loaded == 0) {
    Problem(
        "the driver library does not load: %s; valkoris ends with status 99 (01000 \"Can't "
        "open lib ...\")",
        Escaped(report.error));
  } else if (report.hasConnect == 0) {
    Problem(
        "the driver library loads but exports no SQLConnect: it is no ODBC driver; valkoris "
        "ends with status 99");
  } else {
    Ok("the driver library loads and exports SQLConnect");
  }
}

const char* FileWords(DataSourceFile file) {
  return file == DataSourceFile::kUser ? "the user file" : "the system file";
}

const char* FilePath(DataSourceFile file) {
  return file == DataSourceFile::kUser ? Files.userDataSources : Files.systemDataSources;
}

// Follows the data source's driver to its library; returns false when the
// driver is not registered (the driver manager then tries [Default]).
bool FollowDriver(const char* shown, const DataSource& source, bool driverListReadable) {
  Driver driver;
  FindDriver(source.driver, driverListReadable, driver);
  if (source.driver[0] == '/') {
    Fact("%s names its driver library directly", shown);
  } else if (!driver.registered) {
    Problem("the driver \"%s\" of %s is not registered in the driver lists (%s, %s)%s",
            Escaped(source.driver), shown, Escaped(Files.systemDrivers), Escaped(Files.userDrivers),
            driverListReadable ? "" : ": the system driver list cannot be read");
    if (driverListReadable) {
      ListDrivers(NameList, sizeof NameList);
      NamesFact("registered drivers", NameList, sizeof NameList);
    }
    return false;
  } else {
    Ok("the driver \"%s\" is registered, its library: %s", Escaped(source.driver),
       Escaped(driver.library));
  }
  CheckLibrary(driver.library);
  return true;
}

// "FILE (missing) and FILE (read)", one file when both are the same.
const char* SearchedFiles(const FileState states[2]) {
  static char text[2 * kOdbcPathBytes + 64];
  const bool same = std::strcmp(states[0].path, states[1].path) == 0;
  std::snprintf(text, sizeof text, "%s (%s)", Escaped(states[0].path),
                StateWords(states[0].opened));
  if (!same) {
    const std::size_t used = std::strlen(text);
    std::snprintf(text + used, sizeof text - used, " and %s (%s)", Escaped(states[1].path),
                  StateWords(states[1].opened));
  }
  return text;
}

void ListDataSources(const FileState states[2]) {
  const DataSourceFile order[2] = {DataSourceFile::kUser, DataSourceFile::kSystem};
  for (int i = 0; i < 2; ++i) {
    if (!states[i].asked) {
      continue;
    }
    ListDataSourceSections(order[i], NameList, sizeof NameList);
    char lead[kOdbcPathBytes + 64];
    std::snprintf(lead, sizeof lead, "data sources in %s", Escaped(states[i].path));
    NamesFact(lead, NameList, sizeof NameList);
  }
}

void CheckDataSource(const DiagnoseState& state, const FileState states[2],
                     bool driverListReadable) {
  char shown[4 * 4096];
  if (state.databaseHidden) {
    std::snprintf(shown, sizeof shown,
                  "the data source (its name comes from the record of PASS "
                  "and is not shown)");
  } else {
    std::snprintf(shown, sizeof shown, "the data source \"%s\"", Escaped(state.values.database));
  }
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
            shown, Escaped(states[i].path));
      }
    }
    if (source.found) {
      Ok("%s is defined in %s, %s, with the driver \"%s\"", shown, FileWords(source.file),
         Escaped(FilePath(source.file)), Escaped(source.driver));
      if (source.inOtherFile) {
        Fact("the system file defines it too; the user file's definition is the one taken");
      }
      if (FollowDriver(shown, source, driverListReadable)) {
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
            Escaped(FilePath(fallback.file)), Escaped(fallback.driver));
    if (FollowDriver("the [Default] data source", fallback, driverListReadable)) {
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
        shown, SearchedFiles(states), kNotFound);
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
       account != nullptr ? Escaped(account->pw_name) : "?", static_cast<unsigned long>(uid),
       account != nullptr ? Escaped(account->pw_dir) : "?");
  EnvironmentFact("ODBCSYSINI");
  EnvironmentFact("ODBCINI");
  EnvironmentFact("ODBCINSTINI");
  EnvironmentFact("HOME");

  FindOdbcFiles(Files);
  FileState states[2] = {
      {Files.userDataSources, ProbeRegularFile(Files.userDataSources), false},
      {Files.systemDataSources, ProbeRegularFile(Files.systemDataSources), false}};
  const bool sameFile = std::strcmp(states[0].path, states[1].path) == 0;
  states[0].asked = states[0].opened == FileOpenResult::kOpened;
  states[1].asked = states[1].opened == FileOpenResult::kOpened && !sameFile;
  const FileOpenResult systemDrivers = ProbeRegularFile(Files.systemDrivers);
  const FileOpenResult userDrivers = ProbeRegularFile(Files.userDrivers);
  Fact("data sources, user file: %s (%s)", Escaped(states[0].path), StateWords(states[0].opened));
  Fact("data sources, system file: %s (%s)", Escaped(states[1].path),
       sameFile ? "the same file" : StateWords(states[1].opened));
  Fact("drivers, system list: %s (%s)", Escaped(Files.systemDrivers), StateWords(systemDrivers));
  Fact("drivers, user list: %s (%s)", Escaped(Files.userDrivers), StateWords(userDrivers));
  const bool driverListReadable = systemDrivers == FileOpenResult::kOpened;

  if (state.configFile != FileOpenResult::kOpened || !state.valuesKnown) {
    Fact("the data source is not looked up: its name is not known (sections 1 to 3)");
    return;
  }
  CheckDataSource(state, states, driverListReadable);
}

}  // namespace valkoris::diagnose
