#include "db/data_source_settings.h"

#include <odbcinst.h>

#include <cctype>
#include <cstddef>
#include <cstring>

namespace valkoris {

namespace {

constexpr std::size_t kSettingBytes = 1024;

// Finds word in text, compared without case, as libpq keywords are
// written in any case in hand-made entries.
bool ContainsWord(const char* text, const char* word) {
  const std::size_t length = std::strlen(word);
  for (const char* at = text; *at != '\0'; ++at) {
    std::size_t i = 0;
    while (i < length && at[i] != '\0' &&
           std::tolower(static_cast<unsigned char>(at[i])) == word[i]) {
      ++i;
    }
    if (i == length) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool DataSourceBoundsConnect(const char* dataSource) {
  if (dataSource == nullptr || dataSource[0] == '\0') {
    return false;
  }
  char pqopt[kSettingBytes] = "";
  SQLGetPrivateProfileString(dataSource, "Pqopt", "", pqopt, static_cast<int>(sizeof pqopt),
                             "odbc.ini");
  pqopt[sizeof pqopt - 1] = '\0';
  return ContainsWord(pqopt, "connect_timeout");
}

}  // namespace valkoris
