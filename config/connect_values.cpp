#include "config/connect_values.h"

#include "common/bounded_copy.h"
#include "common/secure_wipe.h"

namespace valkoris {

const char kDatabaseKey[] = "DATABASE";
const char kLoginKey[] = "LOGIN";
const char kPassKey[] = "PASS";

namespace {

void LookUpConnectValue(const char* path, const ValueKeySetting& key, const char* name, char* field,
                        LookupPlace& place) {
  ConfigRecord record;
  const LookupRequest request = {"", name, 0};
  LookupValue(request, key, path, record, &place);
  CopyBounded(field, kFieldBytes, record.value);
  SecureWipe(&record, sizeof record);
}

}  // namespace

void ReadConnectValues(const char* path, const ValueKeySetting& key, ConnectValues& values) {
  LookUpConnectValue(path, key, kDatabaseKey, values.database, values.databasePlace);
  LookUpConnectValue(path, key, kLoginKey, values.login, values.loginPlace);
  LookUpConnectValue(path, key, kPassKey, values.pass, values.passPlace);
}

void WipeConnectValues(ConnectValues& values) { SecureWipe(&values, sizeof values); }

namespace {

bool SameRecord(const LookupPlace& a, const LookupPlace& b) {
  return a.accepted && b.accepted && a.entryLine == b.entryLine;
}

}  // namespace

bool DatabaseSharesPassRecord(const ConnectValues& values) {
  return SameRecord(values.databasePlace, values.passPlace);
}

bool LoginSharesPassRecord(const ConnectValues& values) {
  return SameRecord(values.loginPlace, values.passPlace);
}

}  // namespace valkoris
