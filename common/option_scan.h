#ifndef VALKORIS_COMMON_OPTION_SCAN_H
#define VALKORIS_COMMON_OPTION_SCAN_H

#include <cstddef>

namespace valkoris {

// The family's one rule for arguments, for check_valkoris, valkoris-diagnose
// and valkoris-encrypt; each program gives its table and its style, and
// words every refusal itself.
//
//  - "-x" is a short option, "--name" a long one; "-" alone is an operand,
//    and so is any argument that does not start with "-".
//  - A long option is known only under its whole name: no abbreviation.
//  - An option stands alone in its argument: "-hV" and "-kFILE" are
//    refused, unless the style allows a value joined to its option
//    ("-kFILE", "--key-file=FILE") or the one repeatable letter ("-vvv",
//    up to its most).
//  - An option's values are the arguments after it, whatever they hold
//    ("-t -5" gives -t the value "-5"); missing ones are told apart from
//    an unknown option. "--name=value" for an option that takes no value
//    is told apart too.
//  - "--" ends the options where the style says so (every later argument is
//    an operand, "--" itself none); elsewhere it is an operand like any
//    other. Where the style does not allow operands between the options,
//    the first operand ends the scan and is given to the caller.
//  - A refused argument (unknown, missing or unwanted value, an operand
//    that ends the scan) ends the scan, unless the style reads on past it:
//    then the scan goes on with the next argument, the refused one skipped
//    whole.
struct OptionSpec {
  int id;                // the caller's number, given back
  char letter;           // the short option's letter; 0 for a long option only
  const char* longName;  // null for a short option only
  int values;            // how many arguments follow it (0 to kMaxOptionValues)
};

constexpr int kMaxOptionValues = 3;

struct OptionStyle {
  bool joinedValues;      // "-kFILE" and "--key-file=FILE" give a value
  char repeatable;        // the letter that may be repeated in one argument; 0: none
  int mostRepeats;        // how often at most ("-vvv": 3)
  bool operandsAnywhere;  // operands between the options
  bool doubleDashEndsOptions;
  bool readsOnAfterRefusal;
};

enum class ScanEvent {
  kOption,         // spec, values; repeats for a run of the repeatable letter
  kOperand,        // argument
  kEnd,            // every argument has been read
  kUnknown,        // argument: not an option of the table, or not spelt alone
  kMissingValue,   // spec: too few arguments follow it
  kUnwantedValue,  // spec: "--name=value" for an option without a value
};

struct ScanItem {
  ScanEvent event;
  const OptionSpec* spec;
  bool asLong;           // the option was written by its long name
  const char* argument;  // the argument that the item starts at
  int index;             // its place in argv
  const char* values[kMaxOptionValues];
  int repeats;  // for kOption: 1, or the letters of a run ("-vvv": 3)
};

struct OptionScanner {
  int argc;
  const char* const* argv;
  const OptionSpec* specs;
  std::size_t specCount;
  OptionStyle style;
  int next;           // the argument read next
  bool optionsEnded;  // after "--" where it ends them
};

void StartOptionScan(OptionScanner& scanner, int argc, const char* const* argv,
                     const OptionSpec* specs, std::size_t specCount, const OptionStyle& style);

// The next item. After kEnd every later call gives kEnd; so it does after
// a refusal (kUnknown, kMissingValue, kUnwantedValue, an operand where
// operands end the options) unless the style reads on.
ScanItem NextOption(OptionScanner& scanner);

}  // namespace valkoris

#endif
