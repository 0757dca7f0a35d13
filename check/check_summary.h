#ifndef VALKORIS_CHECK_CHECK_SUMMARY_H
#define VALKORIS_CHECK_CHECK_SUMMARY_H

#include <cstddef>
#include <cstdint>

#include "config/ini_lookup.h"
#include "config/regular_file.h"
#include "config/text_start.h"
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

constexpr int kCheckSteps = static_cast<int>(CheckStep::kDone) + 1;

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

// What a stop of the lookup stage names.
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

// The room of each list of data source names in the summary.
constexpr std::size_t kDataSourceListBytes = 120;

// Everything a check found, filled by the function that runs its steps and
// read as it is by every program: check_valkoris gets it from each check's
// process, valkoris-diagnose from its connection's. Fixed in size and free
// of pointers, so that it crosses a pipe whole (also to a process that is
// no fork, on Windows). The password and the key are never part of it.
//
// A new fact of a check is one field here, filled where the steps run.
struct CheckSummary {
  // While the check runs: the step that runs. At its end: the step that
  // failed, kDone when connected and counted.
  CheckStep step;
  bool finished;  // the steps ran to their end; the summary is complete
  // The exit status that valkoris ends with for the same file and key,
  // when it is known: a check that the lookup stage stopped has none
  // (statusKnown false), as valkoris connects with those values and ends
  // as the data source makes it.
  int status;
  bool statusKnown;

  FileOpenResult configFile;
  int configFileError;  // the system's error number of a failed open; 0 otherwise
  ValueKeyResult keyFile;
  ValueKeyDetail keyFileDetail;  // the system's error number and every refused permission
  LookupStopFacts lookupStop;    // why the lookup stopped the check (step kLookup)

  // The data source looked up, as it may be shown: known once the lookup
  // has given a name to connect with, or stopped the check over one that is
  // hidden or text. A name that comes from the record of PASS is left empty
  // and databaseHidden is set; one that is not text is left empty.
  bool databaseKnown;
  bool databaseHidden;
  char database[kFieldBytes];

  // How the configuration file begins, read before its records: a
  // byte-order mark or UTF-16 is why its records are not what an editor
  // shows.
  TextStart configStart;
  // The user name looked up, when it may be shown (text, and not from the
  // record of PASS); empty otherwise. A refused login names it: one that
  // was sent fits a connect field.
  char login[kConnectFieldBytes];
  // After a data source that the driver manager does not know (SQL state
  // IM002): the data sources it lists for this account, user and system
  // (ListDataSourceNames).
  char userDataSources[kDataSourceListBytes];
  char systemDataSources[kDataSourceListBytes];

  ConnectStep connectStep;
  ConnectValue tooLong;      // the value that does not fit (kValueTooLong)
  long loginTimeoutSeconds;  // given to the driver; 0: none
  CountStep countStep;
  long queryTimeoutSeconds;  // given to the driver; 0: none
  // 0 when counted; otherwise CountOutcome's result.
  int countResult;
  std::int32_t clients;  // when counted (step kDone)

  // Seconds from the check's start at which each step began (-1: not
  // begun), and at which the steps ended (when finished).
  double stepStartedAt[kCheckSteps];
  double endedAt;

  // The diagnostic records of a failed connect or count: how many there
  // were, and the first. The ones after it are not part of the summary; a
  // check's process sends them after it (SendFinishedCheck).
  int recordCount;
  DiagRecord firstRecord;  // last: a progress note leaves it out
};

// The records after the first of a failure.
struct MoreRecords {
  DiagRecord records[kMaxDiagRecords - 1];
  int count;
};

// The seconds that step took, from its start to the next step's, or to the
// end of a finished check; false when the step did not begin or did not
// end.
bool StepSeconds(const CheckSummary& summary, CheckStep step, double& seconds);

// Turns summary into what a check stopped at bound seconds would have
// left: the step that ran then, no step begun later, nothing of the steps'
// results; the data source only once the connect had begun.
void CutAtBound(CheckSummary& summary, double bound);

// Fills summary for a check not begun: no step begun, nothing known.
void ClearCheckSummary(CheckSummary& summary);

// What a check's process writes to its result pipe: a progress note as
// each step begins (SendCheckProgress: the summary as it stands, its record
// left out), and at the end the finished summary with the records after
// its first (SendFinishedCheck). A process killed or dead of a signal
// leaves the notes it got to; a note cut short is not read.
void SendCheckProgress(int fd, const CheckSummary& summary);
void SendFinishedCheck(int fd, const CheckSummary& summary, const MoreRecords& more);

// The most bytes that a check's process writes: every step's note and the
// finished summary with all its records.
constexpr std::size_t kCheckNoteHeadBytes = sizeof(std::int32_t);
constexpr std::size_t kCheckNotesBytes =
    kCheckSteps * (kCheckNoteHeadBytes + offsetof(CheckSummary, firstRecord)) +
    kCheckNoteHeadBytes + sizeof(CheckSummary) + sizeof(std::int32_t) +
    sizeof(MoreRecords::records);

// Reads what a check's process wrote into summary (its last note; cleared
// when there is none) and, when more is not null, the records after the
// first. Every count and text is bounded whatever the bytes hold; returns
// summary.finished.
bool ReadCheckNotes(const unsigned char* bytes, std::size_t size, CheckSummary& summary,
                    MoreRecords* more);

}  // namespace valkoris

#endif
