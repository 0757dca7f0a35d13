#ifndef VALKORIS_DB_COUNT_QUERY_H
#define VALKORIS_DB_COUNT_QUERY_H

#include <cstdint>

namespace valkoris {

// Counts the rows of the client table on the open connection and stores the
// number in *count, which is written only on success. Returns 0 on success;
// -1 when the statement handle was not allocated or a failure carried no
// native error code; the native error code of a failed execution or fetch;
// or the fetch's own return code when it neither succeeded nor failed.
int SQLCountKrs112Mnd(std::int32_t* count);

}  // namespace valkoris

#endif
