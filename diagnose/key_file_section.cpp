// Section 2: the key file, loaded by the core's LoadValueKey, so that it is
// refused here wherever valkoris refuses it. The key is never printed.

#include "config/key_file_access.h"
#include "config/regular_file.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"

namespace valkoris::diagnose {

namespace {

constexpr const char kStops[] = "valkoris stops with status 97 (\"Schluesseldatei";

// The result each refusal of the permission rule gives on its own: its
// German words are the ones valkoris prints.
struct Refusal {
  unsigned refusal;
  ValueKeyResult result;
};
constexpr Refusal kRefusals[] = {
    {kOthersMayWrite, ValueKeyResult::kWritableByOthers},
    {kOthersMayRead, ValueKeyResult::kReadableByOthers},
    {kGroupMayWrite, ValueKeyResult::kWritableByGroup},
};

// Every refusal of the rule, not only the first. Returns how many it
// reported.
int ReportRefusals(unsigned refused, const FileFacts& facts) {
  if (!facts.known) {
    return 0;
  }
  int reported = 0;
  for (const Refusal& refusal : kRefusals) {
    if ((refused & refusal.refusal) != 0) {
      Problem("%s (%s): %s %s\")", KeyFileRefusalWords(refusal.refusal),
              PermissionWords(facts).text, kStops, ValueKeyProblemWords(refusal.result));
      ++reported;
    }
  }
  return reported;
}

// A key file saved by an editor that writes a byte-order mark, or as
// UTF-16: its bytes are the key all the same.
void ReportKeyStart(TextStart start) {
  if (start == TextStart::kUtf8Mark) {
    Warning(
        "the key begins with %s, which is part of the key: values written with a copy of the key "
        "without it will not decrypt",
        TextStartWords(start));
  } else if (start != TextStart::kPlain) {
    Warning(
        "the key file is %s: its bytes, zero bytes included, are read as the key; write the key "
        "as plain bytes",
        TextStartWords(start));
  }
}

}  // namespace

void KeyFileSection(DiagnoseState& state) {
  BeginSection(2, "Key file");
  Fact("path: %s (%s)", Escaped(state.keyFilePath).text,
       state.keyFileGiven ? "given with -k" : "the installation's key file");
  const FileFacts facts = PrintFileFacts(state.keyFilePath);
  ValueKeyDetail detail = {};
  state.keyFile = LoadValueKey(state.keyFilePath, state.key, &detail);
  switch (state.keyFile) {
    case ValueKeyResult::kLoaded:
      Ok("a key of %d byte%s is loaded; others may neither read nor write the file, its group may "
         "not write it (the key is never shown)",
         state.key.length, state.key.length == 1 ? "" : "s");
      break;
    case ValueKeyResult::kUnreadable: {
      const FileOpenResult opened = detail.opened;
      Problem("the key file cannot be read: %s; %s nicht lesbar\")%s",
              opened == FileOpenResult::kOpened ? "a read failed" : OpenFailureWords(opened),
              kStops, SystemReason(detail.systemError).text);
      if (opened == FileOpenResult::kNoPermission) {
        ReportMissingGroup(state.keyFilePath);
      }
      break;
    }
    case ValueKeyResult::kEmpty:
      Problem("its first line is empty: %s leer\")", kStops);
      break;
    case ValueKeyResult::kZeroByte:
      Problem("the key holds a zero byte: %s enthaelt ein Nullbyte\")", kStops);
      break;
    case ValueKeyResult::kTooLong:
      Problem("its first line is longer than %zu bytes: %s zu lang\")", kValueKeyMaxBytes, kStops);
      break;
    case ValueKeyResult::kWritableByOthers:
    case ValueKeyResult::kReadableByOthers:
    case ValueKeyResult::kWritableByGroup:
      // Refused as an unprotected private key is: its contents are not read.
      if (ReportRefusals(detail.refused, facts) == 0) {
        Problem("its mode lets others (or its group) at it: %s %s\")", kStops,
                ValueKeyProblemWords(state.keyFile));
      }
      Fact("the key is not read from a file that valkoris refuses");
      return;
  }
  if (state.keyFile != ValueKeyResult::kUnreadable) {
    ReportKeyStart(ReadTextStart(state.keyFilePath));
  }
}

}  // namespace valkoris::diagnose
