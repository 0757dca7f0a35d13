/*
 * Answers questions about data sources and drivers through the driver manager's own calls. Each
 * data source query points the process-wide configuration mode at one file, reads, then restores
 * ODBC_BOTH_DSN, so queries must not overlap between threads. Buffers are zeroed first, so a call
 * that stores nothing reads as empty.
 */
#include "diagnose/odbc_files.h"

#include <cstdio>
#include <cstring>

#include <odbcinst.h>

namespace valkoris::diagnose {

namespace {

// The driver manager reads a data source file through its configuration
// mode and the name "ODBC.INI", and a driver through "ODBCINST.INI".
constexpr const char kDataSourceList[] = "ODBC.INI";
constexpr const char kDriverList[] = "ODBCINST.INI";

UWORD ModeOf(DataSourceFile file) {
  return file == DataSourceFile::kUser ? ODBC_USER_DSN : ODBC_SYSTEM_DSN;
}

void Clear(char* out, int outSize) {
  if (outSize > 0) {
    std::memset(out, 0, static_cast<std::size_t>(outSize));
  }
}

}  // namespace

int ReadDataSourceEntry(DataSourceFile file, const char* section, const char* entry, char* out,
                        int outSize) {
  Clear(out, outSize);
  SQLSetConfigMode(ModeOf(file));
  SQLGetPrivateProfileString(section, entry, "", out, outSize, kDataSourceList);
  SQLSetConfigMode(ODBC_BOTH_DSN);
  out[outSize - 1] = '\0';
  // Measured from the buffer because the call's own result is ignored; nothing stored gives 0.
  return static_cast<int>(std::strlen(out));
}

bool HasDataSourceSection(DataSourceFile file, const char* section) {
  char entries[4096];
  Clear(entries, sizeof entries);
  SQLSetConfigMode(ModeOf(file));
  // A null entry asks for the section's entry names; the first byte alone decides, so truncation
  // is harmless.
  SQLGetPrivateProfileString(section, nullptr, "", entries, sizeof entries, kDataSourceList);
  SQLSetConfigMode(ODBC_BOTH_DSN);
  return entries[0] != '\0';
}

void ListDataSourceSections(DataSourceFile file, char* out, int outSize) {
  Clear(out, outSize);
  SQLSetConfigMode(ModeOf(file));
  // The two bytes held back stay zero and end even a full list.
  SQLGetPrivateProfileString(nullptr, nullptr, "", out, outSize - 2, kDataSourceList);
  SQLSetConfigMode(ODBC_BOTH_DSN);
}

int ReadDriverEntry(const char* driver, const char* entry, char* out, int outSize) {
  Clear(out, outSize);
  // Sets no mode, relying on the ODBC_BOTH_DSN the other functions restore.
  SQLGetPrivateProfileString(driver, entry, "", out, outSize, kDriverList);
  out[outSize - 1] = '\0';
  return static_cast<int>(std::strlen(out));
}

void ListDrivers(char* out, int outSize) {
  Clear(out, outSize);
  // WORD has 16 bits: a 65536-byte buffer passes 65534, while 65536 itself would wrap to 0.
  SQLGetInstalledDrivers(out, static_cast<WORD>(outSize - 2), nullptr);
}

}  // namespace valkoris::diagnose
