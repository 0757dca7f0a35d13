#include "db/odbc_files.h"

namespace valkoris {

const char* const kOdbcEnvironmentNames[] = {"ODBCSYSINI", "ODBCINSTINI", "ODBCINI", "ODBCSEARCH",
                                             "HOME"};
const std::size_t kOdbcEnvironmentNameCount =
    sizeof kOdbcEnvironmentNames / sizeof kOdbcEnvironmentNames[0];

}  // namespace valkoris
