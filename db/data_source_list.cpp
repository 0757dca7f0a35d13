#include "db/data_source_list.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "common/text_escape.h"

namespace valkoris {

namespace {

bool WalkScope(SQLHENV env, SQLUSMALLINT first, DataSourceScope scope,
               bool (*each)(DataSourceScope scope, const char* name, void* context),
               void* context) {
  SQLUSMALLINT direction = first;
  for (;;) {
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR description[256];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT descriptionLength = 0;
    if (!SQL_SUCCEEDED(SQLDataSources(env, direction, name, sizeof name, &nameLength, description,
                                      sizeof description, &descriptionLength))) {
      return true;
    }
    direction = SQL_FETCH_NEXT;
    name[sizeof name - 1] = '\0';
    if (!each(scope, reinterpret_cast<const char*>(name), context)) {
      return false;
    }
  }
}

// One list of ListDataSourceNames: its text, and whether it is full.
struct JoinedNames {
  char* out;
  std::size_t size;
  std::size_t used;
  bool full;
};

void AppendName(JoinedNames& list, const char* name) {
  static const char kMore[] = ", ...";
  if (list.full) {
    return;
  }
  const char* text = IsShowableText(name, std::strlen(name)) ? name : "?";
  const std::size_t length = std::strlen(text);
  const std::size_t separator = list.used > 0 ? 2 : 0;
  // Room is kept for ", ..." after any name.
  if (list.used + separator + length + sizeof kMore > list.size) {
    if (list.used + sizeof kMore <= list.size) {
      std::memcpy(list.out + list.used, kMore, sizeof kMore);
    }
    list.full = true;
    return;
  }
  if (separator > 0) {
    std::memcpy(list.out + list.used, ", ", 2);
  }
  std::memcpy(list.out + list.used + separator, text, length + 1);
  list.used += separator + length;
}

bool JoinName(DataSourceScope scope, const char* name, void* context) {
  JoinedNames* lists = static_cast<JoinedNames*>(context);
  AppendName(lists[scope == DataSourceScope::kUser ? 0 : 1], name);
  return true;
}

}  // namespace

bool ForEachDataSource(bool (*each)(DataSourceScope scope, const char* name, void* context),
                       void* context) {
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
    return false;
  }
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (WalkScope(env, SQL_FETCH_FIRST_USER, DataSourceScope::kUser, each, context)) {
    WalkScope(env, SQL_FETCH_FIRST_SYSTEM, DataSourceScope::kSystem, each, context);
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return true;
}

void ListDataSourceNames(char* user, std::size_t userSize, char* system, std::size_t systemSize) {
  if (userSize == 0 || systemSize == 0) {
    return;
  }
  user[0] = '\0';
  system[0] = '\0';
  JoinedNames lists[2] = {{user, userSize, 0, false}, {system, systemSize, 0, false}};
  ForEachDataSource(JoinName, lists);
}

}  // namespace valkoris
