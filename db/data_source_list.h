#ifndef VALKORIS_DB_DATA_SOURCE_LIST_H
#define VALKORIS_DB_DATA_SOURCE_LIST_H

#include <cstddef>

namespace valkoris {

// Which of the driver manager's lists a data source is in.
enum class DataSourceScope { kUser, kSystem };

// Calls each for every data source name the driver manager lists for this
// account, as its SQLDataSources gives them (no driver is loaded): the user
// ones first, then the system ones, each in the driver manager's order. A
// name is a terminated text as the driver manager gives it. Stops when
// each returns false. Returns false when the driver manager gave no
// environment handle (nothing was listed).
bool ForEachDataSource(bool (*each)(DataSourceScope scope, const char* name, void* context),
                       void* context);

// The data sources that the driver manager lists for this account: the
// user ones and the system ones, each a text of names joined by ", " in the
// driver manager's order ("" when none), cut after the last name that
// fits, with ", ..." when names were left out. A name that is not showable
// text is given as "?".
void ListDataSourceNames(char* user, std::size_t userSize, char* system, std::size_t systemSize);

}  // namespace valkoris

#endif
