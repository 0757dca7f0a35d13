#ifndef VALKORIS_CHECK_CHECK_STAGES_H
#define VALKORIS_CHECK_CHECK_STAGES_H

#include "config/connect_values.h"
#include "config/regular_file.h"
#include "config/value_key.h"
#include "db/count_query.h"
#include "db/db_connection.h"

namespace valkoris {

// The stages of a check, in their order.
enum class CheckStep {
  kConfigFile,  // opening the configuration file
  kKeyFile,     // reading the key file
  kLookup,      // looking up DATABASE, LOGIN and PASS
  kConnect,     // connecting to the data source
  kCount,       // counting the clients
  kDone,        // connected and counted
};

struct CheckSettings {
  const char* configPath;
  const char* keyFilePath;
  int diagRecords;  // records of a failure to read (1 to kMaxDiagRecords)
  // Called as each stage begins; returns the whole seconds that the stage
  // may take (0: no bound), which the connect and the count hand to the
  // driver as its login and query timeout. May be null.
  long (*stageStarting)(CheckStep step, void* context);
  void* context;
};

struct CheckOutcome {
  CheckStep failedStep;  // kDone when connected and counted
  FileOpenResult configFile;
  int configFileError;  // the system's error number of a failed open; 0 otherwise
  ValueKeyResult keyFile;
  ValueKeyDetail keyFileDetail;  // the system's error number and every refused permission
  // The looked-up values that may be shown; the password never leaves the
  // run. Where DATABASE and PASS come from the same record (one taken for
  // every key), database is left empty and databaseHidden is set.
  char database[kFieldBytes];
  bool databaseHidden;
  LookupPlace databasePlace;
  LookupPlace loginPlace;
  LookupPlace passPlace;
  ConnectOutcome connect;
  CountOutcome count;
  // The exit status that valkoris ends with for the same file and key.
  int status;
};

// The whole check without printing anything: the same stages, lookups,
// connection and count as the valkoris run. Leaves the connection closed.
void RunCheckStages(const CheckSettings& settings, CheckOutcome& outcome);

// A short English name of a stage ("configuration file", "connect", ...).
const char* CheckStepName(CheckStep step);

}  // namespace valkoris

#endif
