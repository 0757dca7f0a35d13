#include "db/data_source_list.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "common/text_escape.h"

namespace valkoris {

namespace {

void ListDirection(SQLHENV env, SQLUSMALLINT first, char* out, std::size_t size) {
  static const char kMore[] = ", ...";
  std::size_t used = 0;
  out[0] = '\0';
  SQLUSMALLINT direction = first;
  for (;;) {
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR description[256];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT descriptionLength = 0;
    if (!SQL_SUCCEEDED(SQLDataSources(env, direction, name, sizeof name, &nameLength, description,
                                      sizeof description, &descriptionLength))) {
      return;
    }
    direction = SQL_FETCH_NEXT;
    name[sizeof name - 1] = '\0';
    const char* text = reinterpret_cast<const char*>(name);
    if (!IsShowableText(text, std::strlen(text))) {
      text = "?";
    }
    const std::size_t length = std::strlen(text);
    const std::size_t separator = used > 0 ? 2 : 0;
    // Room is kept for ", ..." after any name.
    if (used + separator + length + sizeof kMore > size) {
      if (used + sizeof kMore <= size) {
        std::memcpy(out + used, kMore, sizeof kMore);
      }
      return;
    }
    if (separator > 0) {
      std::memcpy(out + used, ", ", 2);
    }
    std::memcpy(out + used + separator, text, length + 1);
    used += separator + length;
  }
}

}  // namespace

void ListDataSourceNames(char* user, std::size_t userSize, char* system, std::size_t systemSize) {
  if (userSize == 0 || systemSize == 0) {
    return;
  }
  user[0] = '\0';
  system[0] = '\0';
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    return;
  }
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ListDirection(env, SQL_FETCH_FIRST_USER, user, userSize);
  ListDirection(env, SQL_FETCH_FIRST_SYSTEM, system, systemSize);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace valkoris
