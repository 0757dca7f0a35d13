#include "check/database_stage.h"

#include <cstdint>
#include <cstdio>

#include "check/exit_status.h"
#include "common/secure_wipe.h"
#include "db/count_query.h"
#include "db/db_connection.h"

namespace valkoris {

int RunDatabaseStage(CheckValueFields& values) {
  const int connected = SQLConnectDb(values.login, values.pass, values.database, values.schema);
  SecureWipe(values.pass, sizeof values.pass);
  if (connected != 0) {
    std::printf("Connect Error: %d", connected);
    return kExitUsageOrConnect;
  }

  std::int32_t clientCount = 0;
  const int counted = SQLCountKrs112Mnd(&clientCount);
  if (counted != 0) {
    // "Krs122Mnd" is the product's own text, which scripts may look for;
    // the query reads table 112 all the same. Do not correct it.
    std::printf("Read Count von Roderadi.Krs122Mnd Error: %d\n", counted);
    // Like every failure exit of the run, this one ends without a
    // disconnect; the end of the process releases the handles.
    return CountFailureStatus(counted);
  }

  std::printf("Check DB - Connect OK (Mandant: %d)\n", static_cast<int>(clientCount));
  std::printf("************************************************************\n");
  SQLDisconnectDb();
  return kExitSuccess;
}

}  // namespace valkoris
