// Section 3: the three lookups of valkoris, through the core's own lookup
// (ReadConnectValues for the values, LookupValue for the fields of the
// record each one took), so that the report shows what valkoris gets.

#include <cstdio>
#include <cstring>

#include "common/secure_wipe.h"
#include "config/ini_lookup.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"

namespace valkoris::diagnose {

namespace {

// The fields of a taken record that may be shown: never its value.
struct TakenRecord {
  char section[kFieldBytes];
  char key[kFieldBytes];
  std::int32_t client;
};

// Repeats the lookup for name to get the record's fields, since the place in state holds only line
// numbers, reasons and a length. Just the section, key and client number leave this function.
TakenRecord ReadTakenRecord(const char* path, const ValueKeySetting& key, const char* name) {
  ConfigRecord record;
  const LookupRequest request = {"", name, 0};
  LookupValue(request, key, path, record, nullptr);
  TakenRecord taken;
  // The sizes are those of the destination, so the arrays in ConfigRecord must hold at least
  // kFieldBytes each.
  std::memcpy(taken.section, record.section, sizeof taken.section);
  std::memcpy(taken.key, record.key, sizeof taken.key);
  taken.client = record.mandant;
  // The record may be the one of PASS, so the whole of it is wiped before returning.
  SecureWipe(&record, sizeof record);
  return taken;
}

// Why a record was taken for a key: each reason it meets.
struct ReasonsText {
  char text[256];
};

// Joins the reasons that apply with "; ": a record with an empty section and client number 0 gets
// both texts. The bound passed to strncat leaves out the terminator, hence the - 1 at each call.
ReasonsText Reasons(const LookupPlace& place, const char* name) {
  ReasonsText reasons = {};
  char* text = reasons.text;
  constexpr std::size_t kRoom = sizeof reasons.text;
  if (place.byKey) {
    std::snprintf(text, kRoom, "its key is %s", name);
  }
  if (place.bySection) {
    std::strncat(text, text[0] != '\0' ? "; " : "", kRoom - std::strlen(text) - 1);
    std::strncat(text,
                 "its section is empty (its header line holds fewer than two \";\", or nothing "
                 "between them)",
                 kRoom - std::strlen(text) - 1);
  }
  if (place.byClient) {
    std::strncat(text, text[0] != '\0' ? "; " : "", kRoom - std::strlen(text) - 1);
    std::strncat(text, "its client number is 0", kRoom - std::strlen(text) - 1);
  }
  return reasons;
}

struct Lookup {
  const char* name;
  const char* value;
  const LookupPlace* place;
  bool hidden;  // the value is the password's: never shown
  bool secret;  // the password itself
};

// Reports one lookup in stages: whether a record was taken, where it is and why, then what its
// value allows to be said. Each early return guards the later stages from fields that hold nothing
// usable.
void ReportLookup(const DiagnoseState& state, const Lookup& lookup, const ValueKeySetting& key) {
  const LookupPlace& place = *lookup.place;
  if (!place.accepted) {
    Warning("no record is taken for %s: valkoris connects with an empty %s", lookup.name,
            std::strcmp(lookup.name, kDatabaseKey) == 0 ? "data source name (section 4)"
            : std::strcmp(lookup.name, kLoginKey) == 0  ? "user name"
                                                        : "password");
    return;
  }
  const TakenRecord taken = ReadTakenRecord(state.configPath, key, lookup.name);
  Fact(
      "%s: the record at lines %ld-%ld (section \"%s\", client number %ld, key \"%s\"), its value "
      "stored in %zu characters",
      lookup.name, place.headerLine, place.entryLine, Escaped(taken.section).text,
      static_cast<long>(taken.client), Escaped(taken.key).text, place.storedLength);
  // Tested without regard to byKey: a record whose key matches still gets the warning if its
  // section is empty or its client number is 0, because other keys would take it too.
  if (place.bySection || place.byClient) {
    Warning("the record at lines %ld-%ld is taken for any key: %s", place.headerLine,
            place.entryLine, Reasons(place, lookup.name).text);
  } else {
    Ok("%s is taken for its key", lookup.name);
  }
  // Without a loaded key LookupSection has wiped the values, so going on would report a length of
  // 0 and a misleading empty value.
  if (!state.valuesKnown) {
    Fact("%s value: not decrypted (no usable key, section 2)", lookup.name);
    return;
  }
  const std::size_t length = std::strlen(lookup.value);
  // The order matters: only the last branch prints the value or looks for control bytes, so the
  // password, or a value taken from its record, shows nothing but its length.
  if (lookup.secret) {
    Fact("%s value: %zu byte%s (never shown)", lookup.name, length, length == 1 ? "" : "s");
  } else if (lookup.hidden) {
    Fact("%s value: %zu byte%s, not shown: it comes from the record of PASS", lookup.name, length,
         length == 1 ? "" : "s");
  } else {
    Fact("%s value: %zu byte%s: \"%s\"", lookup.name, length, length == 1 ? "" : "s",
         EscapedBytes(lookup.value, length).text);
    if (HoldsControlByte(lookup.value, length)) {
      Problem(
          "%s holds control bytes (below 0x20, or 0x7F): most likely it was decrypted with "
          "another key than it was written with",
          lookup.name);
    }
  }
  if (length == 0) {
    Warning(
        "%s decrypts to an empty value (its first byte is a zero byte): a value written with "
        "this key is never empty",
        lookup.name);
  }
  // Applies to the password and hidden values too, as the message gives only the length.
  if (length > kConnectValueMaxChars) {
    Problem(
        "%s is %zu characters long, a connection takes at most %zu: valkoris ends with status "
        "99 (\"%s ist laenger als %zu Zeichen\")",
        lookup.name, length, kConnectValueMaxChars, lookup.name, kConnectValueMaxChars);
  }
}

// DATABASE or LOGIN taken from the record of PASS: the password would go to
// the driver as a data source name or user name (and from there into its
// messages and the server's log).
void ReportSharedRecord(const DiagnoseState& state) {
  // To be called only when databaseHidden or loginHidden is set; the last choice in both texts
  // below takes LOGIN for granted.
  const LookupPlace& pass = state.values.passPlace;
  const char* names = state.databaseHidden && state.loginHidden ? "DATABASE and LOGIN come"
                      : state.databaseHidden                    ? "DATABASE comes"
                                                                : "LOGIN comes";
  Problem(
      "%s from the record of PASS at lines %ld-%ld, which is taken for every key: the password "
      "would be sent as the %s; nothing of that record's value is shown and no connection is "
      "tried",
      names, pass.headerLine, pass.entryLine,
      state.databaseHidden && state.loginHidden ? "data source name and the user name"
      : state.databaseHidden                    ? "data source name"
                                                : "user name");
  // The two fixes are independent: a record with both an empty section and client number 0 is
  // still taken for every key after only one of them, so both are printed.
  if (pass.bySection) {
    Fact(
        "to fix it, give line %ld, the header line of that record, a section between its first "
        "two \";\" (12;MERIDOLAN;), so that it is taken for PASS alone",
        pass.headerLine);
  }
  if (pass.byClient) {
    Fact("to fix it, give line %ld, the entry line of that record, a client number other than 0",
         pass.entryLine);
  }
}

}  // namespace

// Needs the results of sections 1 and 2 in state, and wipes state.key on both ways out, so nothing
// after this section can decrypt with it.
void LookupSection(DiagnoseState& state) {
  BeginSection(3, "Lookups of DATABASE, LOGIN and PASS");
  std::memset(&state.values, 0, sizeof state.values);
  if (state.configFile != FileOpenResult::kOpened || state.configIsKeyFile) {
    Fact("not looked up: the configuration file %s (section 1)",
         state.configIsKeyFile ? "is the key file" : "cannot be opened");
    WipeValueKey(state.key);
    return;
  }
  // Without a usable key the records are still found (their places do not
  // depend on the key), but no value is decrypted that could be shown.
  ValueKeySetting noKey;
  // noKey has no initializer, so it is wiped before anything reads it.
  WipeValueKey(noKey);
  const bool keyLoaded = state.keyFile == ValueKeyResult::kLoaded;
  // A reference, so no second copy of the key is left to wipe; it must not be used after the final
  // WipeValueKey.
  const ValueKeySetting& key = keyLoaded ? state.key : noKey;
  ReadConnectValues(state.configPath, key, state.values);
  state.valuesKnown = keyLoaded;
  if (!keyLoaded) {
    // Only the three texts are erased; the places beside them stay, as the reports below still
    // need them.
    SecureWipe(state.values.database, sizeof state.values.database);
    SecureWipe(state.values.login, sizeof state.values.login);
    SecureWipe(state.values.pass, sizeof state.values.pass);
  }
  // Both flags must be set after ReadConnectValues has filled the places and before the table
  // below copies them.
  state.databaseHidden = DatabaseSharesPassRecord(state.values);
  state.loginHidden = LoginSharesPassRecord(state.values);
  Fact(
      "each lookup reads the file from its start and takes the first record whose section is "
      "empty, whose client number is 0, or whose key is the one asked for");
  // The entries point into state.values, which must stay unchanged until the loop ends. PASS has
  // hidden false because secret already withholds it.
  const Lookup lookups[] = {
      {kDatabaseKey, state.values.database, &state.values.databasePlace, state.databaseHidden,
       false},
      {kLoginKey, state.values.login, &state.values.loginPlace, state.loginHidden, false},
      {kPassKey, state.values.pass, &state.values.passPlace, false, true},
  };
  for (const Lookup& lookup : lookups) {
    ReportLookup(state, lookup, key);
  }
  if (state.databaseHidden || state.loginHidden) {
    ReportSharedRecord(state);
  }
  // The key is wiped only now because ReportLookup hands it to ReadTakenRecord for each accepted
  // lookup.
  WipeValueKey(state.key);
}

}  // namespace valkoris::diagnose
