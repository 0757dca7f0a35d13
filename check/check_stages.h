#ifndef VALKORIS_CHECK_CHECK_STAGES_H
#define VALKORIS_CHECK_CHECK_STAGES_H

#include <cstddef>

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

// Why the lookup stage ended the check before connecting.
enum class LookupStop {
  kNone,
  // DATABASE or LOGIN comes from the record that PASS comes from, one that
  // is taken for every key: the password would go to the driver as the
  // data source name or the user name, and from there into its messages
  // and the server's log.
  kSharedPassRecord,
  // The data source name is not text (printable ASCII or well-formed UTF-8
  // without control characters): the values were most likely decrypted
  // with another key than the one they were written with.
  kDatabaseNotText,
};

// What a stop of the lookup stage names. Plain values, so that a program
// may copy them out of the process that ran the check.
struct LookupStopFacts {
  LookupStop stop;
  bool databaseShared;  // DATABASE comes from the record of PASS
  bool loginShared;     // LOGIN comes from the record of PASS
  long headerLine;      // the lines of the record of PASS
  long entryLine;
  bool sectionEmpty;         // that record is taken for every key for its empty section,
  bool clientZero;           // or for its client number 0, or both
  bool keyHasByteOrderMark;  // the key begins with a UTF-8 byte-order mark
};

// The English text of a stop, with what to do about it, for the programs
// other than valkoris; written into text (size bytes, always terminated;
// kLookupStopTextBytes hold every text). Names nothing of a value.
constexpr std::size_t kLookupStopTextBytes = 320;
void DescribeLookupStop(const LookupStopFacts& facts, char* text, std::size_t size);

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
  // Why the lookup stage stopped the check (failedStep kLookup); stop is
  // kNone otherwise.
  LookupStopFacts lookupStop;
  ConnectOutcome connect;
  CountOutcome count;
  // The exit status that valkoris ends with for the same file and key. A
  // check stopped by the lookup stage has 99: valkoris connects with those
  // values, which a data source refuses.
  int status;
};

// The whole check without printing anything: the same stages, lookups,
// connection and count as the valkoris run, except that it does not
// connect with values that the lookup stage stops (LookupStop). Leaves
// the connection closed.
void RunCheckStages(const CheckSettings& settings, CheckOutcome& outcome);

// A short English name of a stage ("configuration file", "connect", ...).
const char* CheckStepName(CheckStep step);

}  // namespace valkoris

#endif
