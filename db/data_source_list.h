#ifndef VALKORIS_DB_DATA_SOURCE_LIST_H
#define VALKORIS_DB_DATA_SOURCE_LIST_H

#include <cstddef>

namespace valkoris {

// The data sources that the driver manager lists for this account, as its
// SQLDataSources gives them (no driver is loaded): the user ones and the
// system ones, each a text of names joined by ", " in the driver manager's
// order ("" when none), cut after the last name that fits, with ", ..."
// when names were left out. A name that is not showable text is given as
// "?".
void ListDataSourceNames(char* user, std::size_t userSize, char* system, std::size_t systemSize);

}  // namespace valkoris

#endif
