#ifndef VALKORIS_DIAGNOSE_ODBC_SHARED_H
#define VALKORIS_DIAGNOSE_ODBC_SHARED_H

#include <cstddef>

namespace valkoris::diagnose {

struct DiagnoseState;

// What the ODBC sections of both platforms share: a list of names written as
// one fact, and the rule for a setting that turns a log on.

// The names of one fact: at most kListedNames are shown, the rest counted.
constexpr int kListedNames = 20;
struct ListedNames {
  char text[2048];
  std::size_t used;
  int names;
  int more;
};

void StartNameList(ListedNames& list);
// Adds one name (length bytes, shown escaped and quoted).
void AddListedName(ListedNames& list, const char* name, std::size_t length);
// "LEAD: none", "LEAD: "a", "b"" or "LEAD: "a", "b" and N more".
void NameListFact(const char* lead, const ListedNames& list);

// True for a value that turns a log or trace on: a digit from 1 to 9 first,
// or yes, y, on or true in any case (the drivers and the driver manager
// read them differently; a log that one of them would write is worth the
// warning).
bool SwitchedOn(const char* value);

// Whether the data source can be looked up: its name is known from the
// lookups and is not the password. Writes the fact that says why not.
bool DataSourceNameUsable(const DiagnoseState& state);

}  // namespace valkoris::diagnose

#endif
