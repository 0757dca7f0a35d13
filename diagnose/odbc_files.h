#ifndef VALKORIS_DIAGNOSE_ODBC_FILES_H
#define VALKORIS_DIAGNOSE_ODBC_FILES_H

#include <cstddef>

#include "db/odbc_files.h"

namespace valkoris::diagnose {

// The unixODBC driver manager's own lookups in the files it reads.
// Nothing here creates a file: the driver manager creates a missing ini file
// when it is asked about it, so a file is only asked about when it exists.
// Nor does anything here look at a file's kind: the driver manager opens and
// reads its files without a bound, so a caller asks about a data source file
// only when it is a regular file, and about the drivers only when neither
// driver list is a FIFO, socket or device (the two are read together).

// The files themselves: OdbcFiles and FindOdbcFiles (db/odbc_files.h).

enum class DataSourceFile { kUser, kSystem };

// The entry of a data source section, read as the driver manager reads it
// when it connects (user or system file, its ini reader, names matched
// without regard to case). Returns the value's length; an empty value when
// there is no such section or entry.
int ReadDataSourceEntry(DataSourceFile file, const char* section, const char* entry, char* out,
                        int outSize);

// True when the file has the section with at least one entry.
bool HasDataSourceSection(DataSourceFile file, const char* section);

// The names of the file's sections, each followed by a zero byte, the list
// ended by an empty name.
void ListDataSourceSections(DataSourceFile file, char* out, int outSize);

// The entry of a driver in the driver lists (system, then user), as the
// driver manager reads it.
int ReadDriverEntry(const char* driver, const char* entry, char* out, int outSize);

// The registered drivers, as ListDataSourceSections lists names.
void ListDrivers(char* out, int outSize);

}  // namespace valkoris::diagnose

#endif
