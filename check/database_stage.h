#ifndef VALKORIS_CHECK_DATABASE_STAGE_H
#define VALKORIS_CHECK_DATABASE_STAGE_H

#include "check/check_run.h"

namespace valkoris {

// The second half of the valkoris run: connects with values, counts the
// clients, prints the outcome and returns the exit status. The password in
// values is wiped once the connection attempt has used it.
int RunDatabaseStage(CheckValueFields& values);

}  // namespace valkoris

#endif
