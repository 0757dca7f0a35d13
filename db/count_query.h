#ifndef VALKORIS_DB_COUNT_QUERY_H
#define VALKORIS_DB_COUNT_QUERY_H

#include <cstdint>

#include "db/db_connection.h"

namespace valkoris {

// The statement that proves the connection can read the product's data.
extern const char kCountStatement[];

enum class CountStep {
  kCounted,
  kStatementHandle,  // the statement handle was not allocated
  kExecute,          // the execution failed
  kFetch,            // the fetch failed
  kFetchReturn,      // the fetch neither succeeded nor failed (no row, for one)
};

struct CountRequest {
  long queryTimeoutSeconds;  // given to the driver when above 0
  int diagRecords;           // how many records of a failure to read (1 to kMaxDiagRecords)
};

struct CountOutcome {
  CountStep step;
  // 0 when counted; -1 when the statement handle was not allocated or a
  // failure carried no native code; the native code of a failed execution
  // or fetch; the fetch's return code when it neither succeeded nor failed.
  int result;
  std::int32_t count;  // the client count, when counted
  DiagList diag;       // the records of a failed execution or fetch
};

// Counts the rows of the client table on the open connection of session,
// without printing. A failed execution frees its statement at once;
// otherwise the statement is released with the connection (ReleaseSession).
void CountClients(const OdbcSession& session, const CountRequest& request, CountOutcome& outcome);

// The valkoris run's count: CountClients on DbConnection, printing the
// texts of a failed allocation or execution. Stores the number in *count, which is written
// only on success, and returns CountOutcome's result.
int SQLCountKrs112Mnd(std::int32_t* count);

}  // namespace valkoris

#endif
