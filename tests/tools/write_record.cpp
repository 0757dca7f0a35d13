// Writes one record for the tests: the value from standard input (up to
// its end, one trailing line feed dropped), encrypted with the key file's
// key, in the record format of the configuration file. Unlike
// valkoris-encrypt it writes connection values of any length the record
// allows, so that tests can make files that a check must refuse.
//
//   valkoris-test-record KEYFILE SECTION CLIENT KEY >> MERIDOLAN.INI

#include <cstdio>
#include <cstring>

#include "cipher/stored_value.h"
#include "config/record_format.h"
#include "config/value_key.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: valkoris-test-record KEYFILE SECTION CLIENT KEY\n", stderr);
    return 2;
  }
  char value[valkoris::kMaxPlainBytes + 2];
  const std::size_t length = std::fread(value, 1, sizeof value - 1, stdin);
  value[length] = '\0';
  if (length > 0 && value[length - 1] == '\n') {
    value[length - 1] = '\0';
  }
  valkoris::ValueKeySetting key;
  if (valkoris::LoadValueKey(argv[1], key) != valkoris::ValueKeyResult::kLoaded) {
    std::fprintf(stderr, "valkoris-test-record: no usable key in %s\n", argv[1]);
    return 1;
  }
  char stored[valkoris::kFieldBytes];
  const bool encrypted =
      valkoris::EncryptValue(value, key.bytes, key.length, stored, sizeof stored);
  valkoris::WipeValueKey(key);
  char record[valkoris::kRecordBytes];
  const valkoris::RecordProblem problem =
      encrypted ? valkoris::FormatRecord(argv[2], argv[3], argv[4], stored, record, sizeof record)
                : valkoris::RecordProblem::kValueTooLong;
  if (problem != valkoris::RecordProblem::kNone) {
    std::fprintf(stderr, "valkoris-test-record: %s\n", valkoris::RecordProblemText(problem));
    return 1;
  }
  std::fputs(record, stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
