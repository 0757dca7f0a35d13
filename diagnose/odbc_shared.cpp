/*
 * Collects names into one bounded line of the report, tells whether a setting's text means on, and
 * decides whether the data source may be looked up. StartNameList must run first on a list, since
 * ListedNames has no initializers; AddListedName then fills it and NameListFact prints it.
 */
#include "diagnose/odbc_shared.h"

#include <cstdio>

#include "diagnose/report.h"
#include "diagnose/sections.h"

namespace valkoris::diagnose {

namespace {

// ASCII comparison without regard to case; the settings are ASCII words.
bool SameWord(const char* value, const char* word) {
  for (; *value != '\0' && *word != '\0'; ++value, ++word) {
    char c = *value;
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    // Only value is lowered, so word must be passed in lower case.
    if (c != *word) {
      return false;
    }
  }
  // Both must end together, so "yes" does not match "y".
  return *value == '\0' && *word == '\0';
}

}  // namespace

void StartNameList(ListedNames& list) {
  list.text[0] = '\0';
  list.used = 0;
  list.names = 0;
  list.more = 0;
}

void AddListedName(ListedNames& list, const char* name, std::size_t length) {
  if (list.names >= kListedNames) {
    ++list.more;
    return;
  }
  const std::size_t room = sizeof list.text - list.used;
  const int n = std::snprintf(list.text + list.used, room, "%s\"%s\"", list.names > 0 ? ", " : "",
                              EscapedBytes(name, length).text);
  // snprintf returns the length it wanted: with 8 bytes of room, a 12-byte piece gives 12 and was
  // cut.
  if (n < 0 || static_cast<std::size_t>(n) >= room) {
    // Cut: the text keeps the names that fitted whole.
    list.text[list.used] = '\0';
    ++list.more;
    return;
  }
  list.used += static_cast<std::size_t>(n);
  ++list.names;
}

void NameListFact(const char* lead, const ListedNames& list) {
  if (list.names == 0) {
    Fact("%s: none", lead);
  } else if (list.more > 0) {
    Fact("%s: %s and %d more", lead, list.text, list.more);
  } else {
    Fact("%s: %s", lead, list.text);
  }
}

bool SwitchedOn(const char* value) {
  // Only the first digit counts: "10" is on, "0" and "01" are off.
  return (value[0] >= '1' && value[0] <= '9') || SameWord(value, "yes") || SameWord(value, "y") ||
         SameWord(value, "on") || SameWord(value, "true");
}

bool DataSourceNameUsable(const DiagnoseState& state) {
  if (state.configFile != FileOpenResult::kOpened || !state.valuesKnown) {
    Fact("the data source is not looked up: its name is not known (sections 1 to 3)");
    return false;
  }
  if (state.databaseHidden) {
    Fact("the data source is not looked up: its name would be the password (section 3)");
    return false;
  }
  return true;
}

}  // namespace valkoris::diagnose
