#include "monitor/options.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bounded_copy.h"
#include "common/option_scan.h"
#include "common/path_names.h"
#include "common/printf_format.h"
#include "monitor/output_file.h"

namespace valkoris {

// The family's argument rule is common/option_scan.h's: check_valkoris
// allows a value joined to its option ("-fFILE", "--file=FILE") and "-vv"
// and "-vvv", as the monitoring plug-ins write more verbosity; its first
// operand, "--" too, is refused. It reads on past a refused argument, so
// that the files and the format are known for the answer. Seconds are read
// by ParseSeconds.

namespace {

// A short option's id is its letter; long-only options count from 256.
enum OptionId : int {
  kFile = 'f',
  kKeyFile = 'k',
  kTimeout = 't',
  kWarning = 'w',
  kCritical = 'c',
  kOutput = 'o',
  kJobs = 'j',
  kHelp = 'h',
  kVersion = 'V',
  kVerbose = 'v',
  kMinClients = 256,
  kClientsWarning,
  kClientsCritical,
  kFormat,
};

const OptionSpec kOptions[] = {
    {kFile, 'f', "file", 1},
    {kKeyFile, 'k', "key-file", 1},
    {kTimeout, 't', "timeout", 1},
    {kWarning, 'w', "warning", 1},
    {kCritical, 'c', "critical", 1},
    {kMinClients, 0, "min-clients", 1},
    {kClientsWarning, 0, "clients-warning", 1},
    {kClientsCritical, 0, "clients-critical", 1},
    {kFormat, 0, "format", 1},
    {kOutput, 'o', "output", 1},
    {kJobs, 'j', "jobs", 1},
    {kHelp, 'h', "help", 0},
    {kVersion, 'V', "version", 0},
    {kVerbose, 'v', "verbose", 0},
};
constexpr std::size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];
constexpr OptionStyle kStyle = {true, 'v', kMaxVerbosity, false, false, true};

// How the option was written, for messages: "-t" or "--timeout".
struct Spelling {
  char text[64];
};

Spelling Spell(const OptionSpec& spec, bool asLong) {
  Spelling spelling;
  if (asLong || spec.letter == 0) {
    std::snprintf(spelling.text, sizeof spelling.text, "--%s", spec.longName);
  } else {
    std::snprintf(spelling.text, sizeof spelling.text, "-%c", spec.letter);
  }
  return spelling;
}

void Say(char* message, std::size_t size, const char* format, ...) VALKORIS_PRINTF(3, 4);

void Say(char* message, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, size, format, args);
  va_end(args);
}

// A whole decimal number from low to high.
bool ParseWhole(const char* text, long low, long high, long& number) {
  long value = 0;
  if (ParseWholeNumber(text, high, value) != RangeResult::kOk || value < low) {
    return false;
  }
  number = value;
  return true;
}

// A set of texts by hashing, so that finding the texts given twice among n
// takes time linear in n: open addressing in a table of at least twice as
// many slots as texts.
struct TextSet {
  const char** slots;
  std::size_t mask;
};

bool MakeTextSet(TextSet& set, std::size_t most) {
  std::size_t capacity = 16;
  while (capacity < 2 * most) {
    capacity *= 2;
  }
  set.slots = static_cast<const char**>(std::calloc(capacity, sizeof(const char*)));
  set.mask = capacity - 1;
  return set.slots != nullptr;
}

// Adds text (kept as the pointer: it must outlive the set). Returns the
// equal text already in the set, or null when text is new.
const char* AddText(TextSet& set, const char* text) {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (const char* p = text; *p != '\0'; ++p) {
    hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ULL;
  }
  for (std::size_t i = static_cast<std::size_t>(hash) & set.mask;; i = (i + 1) & set.mask) {
    if (set.slots[i] == nullptr) {
      set.slots[i] = text;
      return nullptr;
    }
    if (std::strcmp(set.slots[i], text) == 0) {
      return set.slots[i];
    }
  }
}

bool IsLabelByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

// What the parse keeps beside the options.
struct ParseState {
  TextSet paths;
  TextSet labels;
  bool minClientsGiven;
  bool clientsCriticalGiven;
  bool formatRefused;  // a --format that names no format: every answer is plain
};

// -f [LABEL=]FILE. The text before the first "=" is a label when it holds
// no "/": a file whose first part holds "=" is written "./a=b.ini".
bool TakeFile(const Spelling& name, const char* value, MonitorOptions& options, ParseState& state,
              char* message, std::size_t size) {
  if (value[0] == '\0') {
    Say(message, size, "%s needs a file name", name.text);
    return false;
  }
  MonitorFile& file = options.files[options.fileCount];
  const char* equals = std::strchr(value, '=');
  const char* slash = std::strchr(value, '/');
  const bool labelled = equals != nullptr && (slash == nullptr || equals < slash);
  file.path = labelled ? equals + 1 : value;
  if (labelled) {
    const std::size_t length = static_cast<std::size_t>(equals - value);
    bool good = length > 0;
    for (const char* p = value; p < equals; ++p) {
      good = good && IsLabelByte(*p);
    }
    if (!good) {
      Say(message, size,
          "%s %s: a label holds only letters, digits, _ . and - (a file whose name holds = is "
          "given after a label of its own: -f LABEL=FILE)",
          name.text, value);
      return false;
    }
    if (length >= kLabelBytes) {
      Say(message, size, "%s %s: the label is longer than %zu characters", name.text, value,
          kLabelBytes - 1);
      return false;
    }
    std::memcpy(file.label, value, length);
    file.label[length] = '\0';
  } else {
    DeriveLabel(file.path, file.label, sizeof file.label);
  }
  if (file.path[0] == '\0') {
    Say(message, size, "%s needs a file name", name.text);
    return false;
  }
  if (AddText(state.paths, file.path) != nullptr) {
    Say(message, size, "%s %s is given twice", name.text, file.path);
    return false;
  }
  if (AddText(state.labels, file.label) != nullptr) {
    Say(message, size, "%s %s: the label %s is given twice%s", name.text, value, file.label,
        labelled ? "" : " (-f LABEL=FILE gives a file a label of its own)");
    return false;
  }
  ++options.fileCount;
  return true;
}

// -w, -c, --clients-warning, --clients-critical. A bare number keeps the
// messages of plain seconds.
bool TakeRange(const Spelling& name, const char* value, RangeUnit unit, ThresholdRange& range,
               char* message, std::size_t size) {
  const bool rangeForm = std::strpbrk(value, ":@~") != nullptr;
  const bool seconds = unit == RangeUnit::kSeconds;
  switch (ParseRange(value, unit, range)) {
    case RangeResult::kOk:
      return true;
    case RangeResult::kNotNumber:
    case RangeResult::kNotRange:
      if (seconds && !rangeForm) {
        Say(message, size, "%s %s, not '%s'", name.text,
            SecondsProblemWords(SecondsResult::kNotNumber).text, value);
      } else {
        Say(message, size, "%s needs %s or a range of them (N, N:, ~:N, N:M, @N:M), not '%s'",
            name.text, seconds ? "seconds" : "a whole number", value);
      }
      return false;
    case RangeResult::kNegative:
      Say(message, size, "%s %s: '%s'", name.text,
          SecondsProblemWords(SecondsResult::kNegative).text, value);
      return false;
    case RangeResult::kTooLarge:
      if (seconds) {
        Say(message, size, "%s %s: '%s'", name.text,
            SecondsProblemWords(SecondsResult::kTooLarge).text, value);
      } else {
        Say(message, size, "%s must be at most %d: '%s'", name.text, INT_MAX, value);
      }
      return false;
    case RangeResult::kReversed:
      Say(message, size, "%s: the range '%s' starts above its end", name.text, value);
      return false;
  }
  return false;
}

// Takes the value of one option; false with the message when it is bad.
bool TakeOptionValue(const OptionSpec& spec, const Spelling& name, const char* value,
                     MonitorOptions& options, ParseState& state, char* message, std::size_t size) {
  long number = 0;
  switch (spec.id) {
    case kFile:
      return TakeFile(name, value, options, state, message, size);
    case kKeyFile:
      if (value[0] == '\0') {
        Say(message, size, "%s needs a file name", name.text);
        return false;
      }
      options.keyFilePath = value;
      return true;
    case kTimeout: {
      const SecondsResult result = ParseSeconds(value, SecondsUse::kBound, options.timeoutSeconds);
      if (result == SecondsResult::kOk) {
        return true;
      }
      const SecondsProblemText words = SecondsProblemWords(result);
      if (result == SecondsResult::kNotNumber) {
        Say(message, size, "%s %s, not '%s'", name.text, words.text, value);
      } else {
        Say(message, size, "%s %s: '%s'", name.text, words.text, value);
      }
      return false;
    }
    case kWarning:
      return TakeRange(name, value, RangeUnit::kSeconds, options.timeWarning, message, size);
    case kCritical:
      return TakeRange(name, value, RangeUnit::kSeconds, options.timeCritical, message, size);
    case kClientsWarning:
      return TakeRange(name, value, RangeUnit::kCount, options.clientsWarning, message, size);
    case kClientsCritical:
    case kMinClients:
      // The same threshold under two names: the later of two of one name
      // counts, as for every option, but the two names do not mix.
      if (spec.id == kClientsCritical ? state.minClientsGiven : state.clientsCriticalGiven) {
        Say(message, size,
            "--min-clients N is --clients-critical N: and only one of them may be given");
        return false;
      }
      if (spec.id == kClientsCritical) {
        state.clientsCriticalGiven = true;
        return TakeRange(name, value, RangeUnit::kCount, options.clientsCritical, message, size);
      }
      state.minClientsGiven = true;
      if (!ParseWhole(value, 0, INT_MAX, number)) {
        Say(message, size, "%s needs a whole number from 0 to %d, not '%s'", name.text, INT_MAX,
            value);
        return false;
      }
      options.clientsCritical = ThresholdRange{};
      if (number > 0) {  // 0: any count is fine, and no threshold is shown
        options.clientsCritical.set = true;
        options.clientsCritical.low = static_cast<double>(number);
        options.clientsCritical.highOpen = true;
      }
      return true;
    case kJobs:
      if (!ParseWhole(value, 1, kMaxJobs, number)) {
        Say(message, size, "%s needs a whole number from 1 to %d, not '%s'", name.text, kMaxJobs,
            value);
        return false;
      }
      options.jobs = static_cast<int>(number);
      return true;
    case kFormat:
      if (std::strcmp(value, "plugin") == 0) {
        options.format = OutputFormat::kPlugin;
      } else if (std::strcmp(value, "json") == 0) {
        options.format = OutputFormat::kJson;
      } else if (std::strcmp(value, "prometheus") == 0) {
        options.format = OutputFormat::kPrometheus;
      } else if (std::strcmp(value, "checkmk") == 0) {
        options.format = OutputFormat::kCheckmk;
      } else {
        Say(message, size, "%s must be plugin, json, prometheus or checkmk, not '%s'", name.text,
            value);
        return false;
      }
      return true;
    case kOutput:
      options.outputPath = value;
      return true;
    default:
      break;
  }
  return true;
}

// Reads every argument. The first error is the one told (message), and
// the reading goes on past it, over operands too, so that the files and the
// format of the arguments are known for the answer to a bad argument; an
// option after an error only counts for -f and --format, never -h or -V.
ParseResult ParseArguments(int argc, char** argv, MonitorOptions& options, ParseState& state,
                           char* message, std::size_t messageSize) {
  OptionScanner scanner;
  StartOptionScan(scanner, argc, argv, kOptions, kOptionCount, kStyle);
  bool failed = false;
  char later[256];  // the words of errors after the first, not told
  for (ScanItem item = NextOption(scanner); item.event != ScanEvent::kEnd;
       item = NextOption(scanner)) {
    char* const sink = failed ? later : message;
    const std::size_t sinkSize = failed ? sizeof later : messageSize;
    switch (item.event) {
      case ScanEvent::kEnd:
      case ScanEvent::kOption:
        break;
      case ScanEvent::kOperand:
        Say(sink, sinkSize, "unexpected argument '%s' (configuration files are given with -f FILE)",
            item.argument);
        failed = true;
        continue;
      case ScanEvent::kUnknown:
        Say(sink, sinkSize, "unknown option '%s' (--help lists the options)", item.argument);
        failed = true;
        continue;
      case ScanEvent::kUnwantedValue:
        Say(sink, sinkSize, "--%s takes no value: '%s'", item.spec->longName, item.argument);
        failed = true;
        continue;
      case ScanEvent::kMissingValue:
        Say(sink, sinkSize, "%s needs a value", Spell(*item.spec, item.asLong).text);
        failed = true;
        continue;
    }
    const OptionSpec& spec = *item.spec;
    if (spec.id == kHelp && !failed) {
      return ParseResult::kHelp;
    }
    if (spec.id == kVersion && !failed) {
      return ParseResult::kVersion;
    }
    if (spec.id == kVerbose) {
      options.verbosity += item.repeats;
      if (options.verbosity > kMaxVerbosity) {
        options.verbosity = kMaxVerbosity;
      }
    }
    if (spec.values > 0 && !TakeOptionValue(spec, Spell(spec, item.asLong), item.values[0], options,
                                            state, sink, sinkSize)) {
      failed = true;
      state.formatRefused = state.formatRefused || spec.id == kFormat;
    }
  }
  if (state.formatRefused) {
    options.format = OutputFormat::kPlugin;  // a wrong --format is told as a plain line
  }
  return failed ? ParseResult::kBad : ParseResult::kRun;
}

}  // namespace

void DeriveLabel(const char* path, char* label, std::size_t labelSize) {
  if (labelSize == 0) {
    return;
  }
  // A drive keeps its letter and loses its colon, as a first folder.
  const std::size_t drive = DriveLength(path);
  const char* p = path + drive;
  for (;;) {
    if (IsPathSeparator(p[0])) {
      p += 1;
    } else if (p[0] == '.' && IsPathSeparator(p[1])) {
      p += 2;
    } else if (p[0] == '.' && p[1] == '.' && IsPathSeparator(p[2])) {
      p += 3;
    } else {
      break;
    }
  }
  // Written from the end, so that a label that is too long keeps the end
  // of the path, where the files of a fleet differ.
  char reversed[kLabelBytes];
  std::size_t used = 0;
  const std::size_t room = labelSize < sizeof reversed ? labelSize - 1 : sizeof reversed - 1;
  static const char kHex[] = "0123456789ABCDEF";
  const char* end = p + std::strlen(p);
  while (end > p && used < room) {
    const unsigned char c = static_cast<unsigned char>(end[-1]);
    if (IsPathSeparator(static_cast<char>(c))) {
      reversed[used++] = '_';
    } else if (IsLabelByte(static_cast<char>(c))) {
      reversed[used++] = static_cast<char>(c);
    } else if (used + 3 <= room) {
      reversed[used++] = kHex[c & 0xF];
      reversed[used++] = kHex[c >> 4];
      reversed[used++] = '-';
    } else {
      break;
    }
    --end;
  }
  if (drive > 0 && end == p && used + (used > 0 ? 2 : 1) <= room) {
    if (used > 0) {
      reversed[used++] = '_';
    }
    reversed[used++] = path[0];
  }
  for (std::size_t i = 0; i < used; ++i) {
    label[i] = reversed[used - 1 - i];
  }
  label[used] = '\0';
  if (used == 0) {
    CopyBounded(label, labelSize, "file");
  }
}

ParseResult ParseMonitorOptions(int argc, char** argv, const char* defaultKeyFile,
                                MonitorFile* fileSlots, MonitorOptions& options, char* message,
                                std::size_t messageSize) {
  options = MonitorOptions{};
  options.files = fileSlots;
  options.keyFilePath = defaultKeyFile;
  options.timeoutSeconds = kDefaultTimeoutSeconds;
  options.format = OutputFormat::kPlugin;
  options.jobs = kDefaultJobs;
  message[0] = '\0';

  if (argc < 2) {
    Say(message, messageSize,
        "no configuration file given: check_valkoris -f FILE [options] (--help lists them)");
    return ParseResult::kBad;
  }
  ParseState state = {};
  const std::size_t most = static_cast<std::size_t>(argc);
  ParseResult result = ParseResult::kBad;
  if (!MakeTextSet(state.paths, most) || !MakeTextSet(state.labels, most)) {
    Say(message, messageSize, "out of memory");
  } else {
    result = ParseArguments(argc, argv, options, state, message, messageSize);
  }
  std::free(state.paths.slots);
  std::free(state.labels.slots);
  if (result != ParseResult::kRun) {
    return result;
  }
  if (options.fileCount == 0) {
    Say(message, messageSize, "no configuration file given (-f FILE)");
    return ParseResult::kBad;
  }
  if (options.outputPath != nullptr &&
      !OutputTargetUsable(options.outputPath, message, messageSize)) {
    return ParseResult::kBad;
  }
  const ThresholdRange& warning = options.timeWarning;
  const ThresholdRange& critical = options.timeCritical;
  if (warning.set && critical.set && warning.plain && critical.plain && !warning.inside &&
      !critical.inside && warning.high > critical.high) {
    char warningText[32];
    char criticalText[32];
    FormatSeconds(warning.high, warningText, sizeof warningText);
    FormatSeconds(critical.high, criticalText, sizeof criticalText);
    Say(message, messageSize, "-w (%s s) must not be above -c (%s s)", warningText, criticalText);
    return ParseResult::kUnusable;
  }
  return ParseResult::kRun;
}

}  // namespace valkoris
