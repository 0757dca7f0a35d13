#include <cstdint>
#include <cstdio>

#include "check/check_run.h"
#include "check/exit_status.h"
#include "common/secure_wipe.h"
#include "db/count_query.h"
#include "db/db_connection.h"

namespace valkoris {

namespace {

std::int32_t ClientCount;

}  // namespace

int RunDatabaseStage() {
  const int connected =
      SQLConnectDb(CheckValues.login, CheckValues.pass, CheckValues.database, CheckValues.schema);
  SecureWipe(CheckValues.pass, sizeof CheckValues.pass);
  if (connected != 0) {
    std::printf("Connect Error: %d", connected);
    return kExitUsageOrConnect;
  }

  const int counted = SQLCountKrs112Mnd(&ClientCount);
  if (counted != 0) {
    std::printf("Read Count von Roderadi.Krs122Mnd Error: %d\n", counted);
    return CountFailureStatus(counted);
  }

  std::printf("Check DB - Connect OK (Mandant: %d)\n", static_cast<int>(ClientCount));
  std::printf("************************************************************\n");
  SQLDisconnectDb();
  return kExitSuccess;
}

}  // namespace valkoris
