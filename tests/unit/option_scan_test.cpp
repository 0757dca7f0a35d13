#include "common/option_scan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace valkoris {
namespace {

// One table for every style: -f takes a value, -r three, -v and -h none;
// --file, --verbose, --help and the long-only --connect.
const OptionSpec kSpecs[] = {
    {'f', 'f', "file", 1}, {'r', 'r', nullptr, 3}, {'v', 'v', "verbose", 0},
    {'h', 'h', "help", 0}, {'c', 0, "connect", 0},
};

// check_valkoris's, valkoris-diagnose's and valkoris-encrypt's styles.
constexpr OptionStyle kJoined = {true, 'v', 3, false, false, true};
constexpr OptionStyle kOperandsAnywhere = {false, 0, 0, true, true, false};
constexpr OptionStyle kAlone = {false, 0, 0, false, false, false};

// The items of a scan in short: "f:VALUE" an option with its values
// ("-vv" is "v*2", a long spelling has "--" in front), "@ARG" an
// operand, "?ARG" unknown, "!f" a missing value, "=ARG" an unwanted one.
std::string Scan(const OptionStyle& style, std::vector<const char*> args) {
  args.insert(args.begin(), "program");
  OptionScanner scanner;
  StartOptionScan(scanner, static_cast<int>(args.size()), args.data(), kSpecs,
                  sizeof kSpecs / sizeof kSpecs[0], style);
  std::string items;
  for (int guard = 0; guard < 20; ++guard) {
    const ScanItem item = NextOption(scanner);
    std::string text;
    switch (item.event) {
      case ScanEvent::kEnd:
        return items;
      case ScanEvent::kOperand:
        text = std::string("@") + item.argument;
        break;
      case ScanEvent::kUnknown:
        text = std::string("?") + item.argument;
        break;
      case ScanEvent::kUnwantedValue:
        text = std::string("=") + item.argument;
        break;
      case ScanEvent::kMissingValue:
        text = std::string("!") + static_cast<char>(item.spec->id);
        break;
      case ScanEvent::kOption:
        text = std::string(item.asLong ? "--" : "") + static_cast<char>(item.spec->id);
        if (item.repeats > 1) {
          text += "*" + std::to_string(item.repeats);
        }
        for (int i = 0; i < item.spec->values; ++i) {
          text += std::string(":") + item.values[i];
        }
        break;
    }
    items += (items.empty() ? "" : " ") + text;
  }
  return items + " (no end)";
}

struct Case {
  const OptionStyle* style;
  std::vector<const char*> args;
  const char* items;
};

TEST(OptionScan, EachStyleTakesAndRefusesItsForms) {
  const Case cases[] = {
      // Values follow their option whatever they hold; too few are missing.
      {&kAlone, {"-f", "-v", "-r", "s", "--", "-h"}, "f:-v r:s:--:-h"},
      {&kAlone, {"-r", "s", "1"}, "!r"},
      {&kJoined, {"--file"}, "!f"},
      // Joined values only where the style has them.
      {&kJoined, {"-fa.ini", "--file=b", "--file="}, "f:a.ini --f:b --f:"},
      {&kAlone, {"-fa.ini"}, "?-fa.ini"},
      {&kOperandsAnywhere, {"--file=b"}, "?--file=b"},
      {&kJoined, {"-ra"}, "?-ra"},
      {&kJoined, {"-f"}, "!f"},
      // A long option under its whole name only; a value it does not take.
      {&kAlone, {"--fil", "x"}, "?--fil"},
      {&kJoined, {"--help=x"}, "=--help=x"},
      {&kOperandsAnywhere, {"--connect", "--connect=x"}, "--c =--connect=x"},
      {&kJoined, {"---", "--=x"}, "?--- ?--=x"},
      // Letters share an argument only as a run of the repeatable one.
      {&kJoined, {"-vv", "-vvv", "--verbose"}, "v*2 v*3 --v"},
      {&kJoined, {"-vvvv", "-vh"}, "?-vvvv ?-vh"},
      {&kOperandsAnywhere, {"-vv"}, "?-vv"},
      // Operands: "-" is one; the first ends the scan unless they may stand
      // anywhere; "--" ends the options only where the style says so.
      {&kAlone, {"-h", "a", "-h"}, "h @a"},
      {&kAlone, {"-", "-h"}, "@-"},
      {&kAlone, {"--", "a"}, "@--"},
      {&kOperandsAnywhere, {"a", "-h", "b"}, "@a h @b"},
      {&kOperandsAnywhere, {"-h", "--", "-h", "--"}, "h @-h @--"},
      {&kAlone, {}, ""},
      // Reading on past a refusal skips the refused argument whole.
      {&kJoined,
       {"-hf", "x", "--fil", "-f", "a", "--", "-v", "--help=", "-f"},
       "?-hf @x ?--fil f:a @-- v =--help= !f"},
      {&kAlone, {"-x", "-h"}, "?-x"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* arg : c.args) {
      shown += std::string(" '") + arg + "'";
    }
    EXPECT_EQ(Scan(*c.style, c.args), c.items) << "arguments:" << shown;
  }
}

}  // namespace
}  // namespace valkoris
