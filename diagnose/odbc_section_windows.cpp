// Section 4 on Windows: the ODBC environment as the driver manager sees it
// for this account and this program's bitness. The data sources come from
// the driver manager (SQLDataSources, user and system), where each one is
// defined from the registry (HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE,
// Software\ODBC\ODBC.INI), in this program's view and in the other
// bitness's: a data source made with the 32-bit ODBC administrator is in
// the 32-bit view only and invisible to a 64-bit program. Its settings are
// read through the installer library (SQLGetPrivateProfileString), its
// driver's DLL from ODBCINST.INI, and the DLL is loaded in a child process,
// so that one that crashes or hangs while it loads cannot take the report
// with it.

#include <cstdio>
#include <cstring>
#include <cwchar>

#include <windows.h>

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>

#include "common/child_runner.h"
#include "common/descriptor_io.h"
#include "common/monotonic_clock.h"
#include "config/system_error.h"
#include "db/data_source_list.h"
#include "diagnose/odbc_shared.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"

namespace valkoris::diagnose {

namespace {

constexpr const char kNotFound[] = "Data source name not found and no default driver specified";
constexpr int kEntryBytes = 1024;
constexpr std::size_t kKeyUnits = 1024;
constexpr const char kSources[] = "Software\\ODBC\\ODBC.INI";
constexpr const char kDrivers[] = "Software\\ODBC\\ODBCINST.INI";

// This program's registry view and the other bitness's.
constexpr bool kWide64 = sizeof(void*) == 8;
constexpr REGSAM kOwnView = kWide64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
constexpr REGSAM kOtherView = kWide64 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
constexpr const char* kOwnBits = kWide64 ? "64-bit" : "32-bit";
constexpr const char* kOtherBits = kWide64 ? "32-bit" : "64-bit";

struct Hive {
  HKEY root;
  const char* name;   // as the registry editor names it
  const char* words;  // as the ODBC administrator names its data sources
};
const Hive kHives[] = {
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "user"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "system"},
};

// A registry value's text (REG_SZ or REG_EXPAND_SZ, not expanded) in
// UTF-8; false when the key or the value is missing or not text.
bool ReadRegistryText(HKEY root, REGSAM view, const char* subkey, const char* value, char* out,
                      std::size_t size) {
  out[0] = '\0';
  static wchar_t wideKey[kKeyUnits];
  wchar_t wideValue[256];
  if (MultiByteToWideChar(CP_UTF8, 0, subkey, -1, wideKey, static_cast<int>(kKeyUnits)) == 0 ||
      MultiByteToWideChar(CP_UTF8, 0, value, -1, wideValue, 256) == 0) {
    return false;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, wideKey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
    return false;
  }
  static wchar_t text[kEntryBytes];
  DWORD type = 0;
  DWORD bytes = sizeof text - sizeof text[0];
  const LONG read =
      RegQueryValueExW(key, wideValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return false;
  }
  text[bytes / sizeof text[0]] = L'\0';
  return WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(size), nullptr, nullptr) !=
         0;
}

bool RegistryKeyExists(HKEY root, REGSAM view, const char* subkey) {
  static wchar_t wideKey[kKeyUnits];
  if (MultiByteToWideChar(CP_UTF8, 0, subkey, -1, wideKey, static_cast<int>(kKeyUnits)) == 0) {
    return false;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, wideKey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// The name looked for in the driver manager's lists, and whether it is
// there (names are matched without regard to case).
struct WantedName {
  const char* name;
  bool listed;
};

bool MatchName(DataSourceScope, const char* name, void* context) {
  WantedName& wanted = *static_cast<WantedName*>(context);
  wanted.listed = _stricmp(name, wanted.name) == 0;
  return !wanted.listed;
}

// Whether the driver manager lists the data source name in one of its two
// directions.
bool ListedByDriverManager(const char* wanted) {
  WantedName looked = {wanted, false};
  ForEachDataSource(MatchName, &looked);
  return looked.listed;
}

// Each of the driver manager's two lists of names, as one fact each.
bool AddDataSource(DataSourceScope scope, const char* name, void* context) {
  ListedNames* lists = static_cast<ListedNames*>(context);
  AddListedName(lists[scope == DataSourceScope::kUser ? 0 : 1], name, std::strlen(name));
  return true;
}

void ListAllDataSources() {
  ListedNames lists[2];
  StartNameList(lists[0]);
  StartNameList(lists[1]);
  if (!ForEachDataSource(AddDataSource, lists)) {
    Fact("the driver manager allocated no environment handle: its data sources are not listed");
    return;
  }
  NameListFact("user data sources (the driver manager's list)", lists[0]);
  NameListFact("system data sources (the driver manager's list)", lists[1]);
}

// The driver manager's tracing (the ODBC administrator's Tracing tab)
// writes every call, the connection's password among its arguments.
void ReportTracing() {
  char key[64];
  std::snprintf(key, sizeof key, "%s\\ODBC", kSources);
  char trace[kEntryBytes];
  if (!ReadRegistryText(HKEY_CURRENT_USER, kOwnView, key, "Trace", trace, sizeof trace) ||
      !SwitchedOn(trace)) {
    return;
  }
  char traceFile[kEntryBytes];
  ReadRegistryText(HKEY_CURRENT_USER, kOwnView, key, "TraceFile", traceFile, sizeof traceFile);
  Warning(
      "the driver manager traces every call (Trace=%s in HKEY_CURRENT_USER\\%s): the trace file "
      "%s receives the password with the connection; stop tracing in the ODBC administrator "
      "(or set Trace=0)",
      Escaped(trace).text, key, traceFile[0] != '\0' ? Escaped(traceFile).text : "\\SQL.LOG");
}

// Where a data source is defined: the first hive (user, then system) of
// this program's view with its key, and whether the other view has it.
struct DataSource {
  bool found;
  const Hive* hive;
  char driverName[kEntryBytes];  // from ODBC Data Sources: the driver's name
  char driverPath[kEntryBytes];  // the data source's Driver value: its DLL
  const Hive* otherView;         // the hive of the other bitness's view that has it
};

void FindDataSource(const char* name, DataSource& source) {
  std::memset(&source, 0, sizeof source);
  char key[kKeyUnits];
  std::snprintf(key, sizeof key, "%s\\%s", kSources, name);
  char list[64];
  std::snprintf(list, sizeof list, "%s\\ODBC Data Sources", kSources);
  for (const Hive& hive : kHives) {
    if (!source.found && RegistryKeyExists(hive.root, kOwnView, key)) {
      source.found = true;
      source.hive = &hive;
      ReadRegistryText(hive.root, kOwnView, list, name, source.driverName,
                       sizeof source.driverName);
      ReadRegistryText(hive.root, kOwnView, key, "Driver", source.driverPath,
                       sizeof source.driverPath);
    }
    if (source.otherView == nullptr && RegistryKeyExists(hive.root, kOtherView, key) &&
        !RegistryKeyExists(hive.root, kOwnView, key)) {
      source.otherView = &hive;
    }
  }
}

// --- Loading the DLL, in a child process ------------------------------------

int LoadDriver(int fd, void* context) {
  LibraryLoadReport report = {};
  static wchar_t wide[kKeyUnits];
  HMODULE module = nullptr;
  DWORD error = ERROR_INVALID_NAME;
  if (MultiByteToWideChar(CP_UTF8, 0, static_cast<const char*>(context), -1, wide,
                          static_cast<int>(kKeyUnits)) != 0) {
    // The DLL's own folder first for the DLLs it imports, as the driver
    // manager loads it.
    module = LoadLibraryExW(wide, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    error = module == nullptr ? GetLastError() : 0;
  }
  if (module == nullptr) {
    std::snprintf(report.error, sizeof report.error, "%s",
                  SystemErrorText(static_cast<int>(error)));
  } else {
    report.loaded = 1;
    report.hasConnect = GetProcAddress(module, "SQLConnect") != nullptr ? 1 : 0;
    FreeLibrary(module);
  }
  WriteAll(fd, &report, sizeof report);
  return 0;
}

void CheckLibrary(const char* library) {
  Fact("driver DLL: %s", Escaped(library).text);
  char path[kEntryBytes];
  std::snprintf(path, sizeof path, "%s", library);
  char notLoaded[160];
  std::snprintf(notLoaded, sizeof notLoaded,
                "valkoris ends with status 99 (IM003 \"Specified driver could not be loaded\"); a "
                "%s program loads %s DLLs only",
                kOwnBits, kOwnBits);
  ReportLibraryLoad(LoadDriver, path, {"driver DLL", notLoaded});
}

// CommLog and Debug make a driver write its communication with the server,
// which can hold the password, to log files; the data source's own setting
// (through the installer library, user data sources first) wins over the
// driver's default in ODBCINST.INI.
void ReportLogSetting(const char* name, const char* driverName, const char* entry) {
  char value[kEntryBytes];
  const char* where = "the data source";
  if (SQLGetPrivateProfileString(name, entry, "", value, sizeof value, "ODBC.INI") <= 0) {
    char key[kKeyUnits];
    std::snprintf(key, sizeof key, "%s\\%s", kDrivers, driverName);
    if (driverName[0] == '\0' ||
        !ReadRegistryText(HKEY_LOCAL_MACHINE, kOwnView, key, entry, value, sizeof value)) {
      return;
    }
    where = "the driver's defaults in ODBCINST.INI";
  }
  if (!SwitchedOn(value)) {
    return;
  }
  if (driverName[0] == '\0') {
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
      "the value %s=0 under HKEY_LOCAL_MACHINE\\%s\\%s%s",
      entry, Escaped(value).text, where, entry, kDrivers, Escaped(driverName).text,
      std::strcmp(where, "the data source") == 0 ? ", and the same in the data source" : "");
}

void CheckDataSource(const DiagnoseState& state) {
  const char* name = state.values.database;
  char shown[kShownBytes + 32];
  std::snprintf(shown, sizeof shown, "the data source \"%s\"", Escaped(name).text);
  if (name[0] == '\0') {
    Problem("the data source name is empty: valkoris ends with status 99 (IM002 \"%s\")",
            kNotFound);
    return;
  }
  DataSource source;
  FindDataSource(name, source);
  if (!source.found) {
    if (source.otherView != nullptr) {
      Problem(
          "%s is defined only in the %s registry view (%s\\%s, made with the %s ODBC "
          "administrator): this %s program does not see it; valkoris ends with status 99 (IM002 "
          "\"%s\")",
          shown, kOtherBits, source.otherView->name, kSources, kOtherBits, kOwnBits, kNotFound);
      Fact(
          "define it as a %s data source in the %s ODBC administrator (%s), with a %s driver of "
          "the database",
          source.otherView->words, kOwnBits,
          kWide64 ? "odbcad32.exe in %WINDIR%\\System32" : "odbcad32.exe in %WINDIR%\\SysWOW64",
          kOwnBits);
    } else if (ListedByDriverManager(name)) {
      // A driver manager that reads no registry (Wine's hands the calls to
      // unixODBC, which reads its own files).
      Warning(
          "%s is not in the registry of the %s view (HKEY_CURRENT_USER and "
          "HKEY_LOCAL_MACHINE\\%s), but the driver manager lists it: its driver and settings "
          "are not looked at here",
          shown, kOwnBits, kSources);
      ListAllDataSources();
    } else {
      Problem(
          "%s is defined neither among the user nor the system data sources of the %s registry "
          "view (%s\\%s): valkoris ends with status 99 (IM002 \"%s\")",
          shown, kOwnBits, "HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE", kSources, kNotFound);
      ListAllDataSources();
    }
    return;
  }
  Ok("%s is defined among the %s data sources (%s\\%s\\%s), with the driver \"%s\"", shown,
     source.hive->words, source.hive->name, kSources, Escaped(name).text,
     Escaped(source.driverName).text);
  if (source.hive == &kHives[0]) {
    char key[kKeyUnits];
    std::snprintf(key, sizeof key, "%s\\%s", kSources, name);
    if (RegistryKeyExists(HKEY_LOCAL_MACHINE, kOwnView, key)) {
      Fact("the system data sources define it too; the user data source is the one taken");
    }
  }
  char library[kEntryBytes];
  std::snprintf(library, sizeof library, "%s", source.driverPath);
  if (source.driverName[0] != '\0') {
    char key[kKeyUnits];
    std::snprintf(key, sizeof key, "%s\\%s", kDrivers, source.driverName);
    char registered[kEntryBytes];
    if (ReadRegistryText(HKEY_LOCAL_MACHINE, kOwnView, key, "Driver", registered,
                         sizeof registered)) {
      Ok("the driver \"%s\" is registered (HKEY_LOCAL_MACHINE\\%s\\%s), its DLL: %s",
         Escaped(source.driverName).text, kDrivers, Escaped(source.driverName).text,
         Escaped(registered).text);
      if (library[0] == '\0') {
        std::snprintf(library, sizeof library, "%s", registered);
      }
    } else if (RegistryKeyExists(HKEY_LOCAL_MACHINE, kOtherView, key)) {
      Problem(
          "the driver \"%s\" is registered only for %s programs: install the %s driver of the "
          "database",
          Escaped(source.driverName).text, kOtherBits, kOwnBits);
    } else {
      Problem("the driver \"%s\" is not registered (HKEY_LOCAL_MACHINE\\%s)",
              Escaped(source.driverName).text, kDrivers);
    }
  }
  ReportLogSetting(name, source.driverName, "CommLog");
  ReportLogSetting(name, source.driverName, "Debug");
  if (library[0] == '\0') {
    Problem(
        "%s names no driver DLL (its Driver value is empty): valkoris ends with status 99 "
        "(IM003 \"Specified driver could not be loaded\")",
        shown);
    return;
  }
  CheckLibrary(library);
}

}  // namespace

void OdbcSection(DiagnoseState& state) {
  BeginSection(4, "ODBC environment (as the driver manager sees it for this account)");
  wchar_t account[257];
  DWORD accountLength = 257;
  char accountText[1024] = "?";
  if (GetUserNameW(account, &accountLength)) {
    WideCharToMultiByte(CP_UTF8, 0, account, -1, accountText, sizeof accountText, nullptr, nullptr);
  }
  Fact("account: %s", Escaped(accountText).text);
  Fact("this program is %s: it sees the data sources and drivers of the %s ODBC administrator",
       kOwnBits, kOwnBits);
  ReportTracing();
  if (!DataSourceNameUsable(state)) {
    return;
  }
  CheckDataSource(state);
}

}  // namespace valkoris::diagnose
