#include "monitor/options.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace valkoris {

namespace {

enum class OptionId {
  kFile,
  kKeyFile,
  kTimeout,
  kWarning,
  kCritical,
  kMinClients,
  kFormat,
  kOutput,
  kJobs,
  kHelp,
  kVersion
};

struct OptionSpec {
  OptionId id;
  char shortName;  // 0: long form only
  const char* longName;
  bool takesValue;
};

const OptionSpec kOptions[] = {
    {OptionId::kFile, 'f', "file", true},         {OptionId::kKeyFile, 'k', "key-file", true},
    {OptionId::kTimeout, 't', "timeout", true},   {OptionId::kWarning, 'w', "warning", true},
    {OptionId::kCritical, 'c', "critical", true}, {OptionId::kMinClients, 0, "min-clients", true},
    {OptionId::kFormat, 0, "format", true},       {OptionId::kOutput, 'o', "output", true},
    {OptionId::kJobs, 'j', "jobs", true},         {OptionId::kHelp, 'h', "help", false},
    {OptionId::kVersion, 'V', "version", false},
};

// How the option was written, for messages: "-t" or "--timeout".
struct Spelling {
  char text[64];
};

Spelling Spell(const OptionSpec& spec, bool asLong) {
  Spelling spelling;
  if (asLong || spec.shortName == 0) {
    std::snprintf(spelling.text, sizeof spelling.text, "--%s", spec.longName);
  } else {
    std::snprintf(spelling.text, sizeof spelling.text, "-%c", spec.shortName);
  }
  return spelling;
}

void Say(char* message, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void Say(char* message, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, size, format, args);
  va_end(args);
}

// A whole decimal number from low to high.
bool ParseWhole(const char* text, long low, long high, long& number) {
  if (text[0] < '0' || text[0] > '9') {
    return false;
  }
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') {
      return false;
    }
    if (value > (LONG_MAX - 9) / 10) {
      return false;
    }
    value = value * 10 + (*p - '0');
  }
  if (value < low || value > high) {
    return false;
  }
  number = value;
  return true;
}

bool IsFolder(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The output file's folder must exist, and the file must not be a folder.
bool OutputPathUsable(const char* path, char* message, std::size_t size) {
  if (path[0] == '\0') {
    Say(message, size, "-o needs a file name");
    return false;
  }
  const std::size_t length = std::strlen(path);
  if (path[length - 1] == '/' || IsFolder(path)) {
    Say(message, size, "-o: %s is a folder, not a file", path);
    return false;
  }
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    return true;  // the working directory
  }
  char folder[PATH_MAX];
  const std::size_t folderLength = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  if (folderLength >= sizeof folder) {
    Say(message, size, "-o: the file name is too long");
    return false;
  }
  std::memcpy(folder, path, folderLength);
  folder[folderLength] = '\0';
  if (!IsFolder(folder)) {
    Say(message, size, "-o: the folder %s does not exist", folder);
    return false;
  }
  return true;
}

// Takes the value of one option; false with the message when it is bad.
bool TakeValue(const OptionSpec& spec, const Spelling& name, const char* value,
               MonitorOptions& options, char* message, std::size_t size) {
  double seconds = 0;
  long number = 0;
  switch (spec.id) {
    case OptionId::kFile:
      if (value[0] == '\0') {
        Say(message, size, "%s needs a file name", name.text);
        return false;
      }
      for (std::size_t i = 0; i < options.fileCount; ++i) {
        if (std::strcmp(options.files[i], value) == 0) {
          Say(message, size, "%s %s is given twice", name.text, value);
          return false;
        }
      }
      options.files[options.fileCount++] = value;
      return true;
    case OptionId::kKeyFile:
      if (value[0] == '\0') {
        Say(message, size, "%s needs a file name", name.text);
        return false;
      }
      options.keyFilePath = value;
      return true;
    case OptionId::kTimeout:
    case OptionId::kWarning:
    case OptionId::kCritical:
      switch (ParseSeconds(
          value, spec.id == OptionId::kTimeout ? SecondsUse::kBound : SecondsUse::kThreshold,
          seconds)) {
        case SecondsResult::kOk:
          break;
        case SecondsResult::kNotNumber:
          Say(message, size, "%s needs a number of seconds, not '%s'", name.text, value);
          return false;
        case SecondsResult::kNegative:
          Say(message, size, "%s must not be negative: '%s'", name.text, value);
          return false;
        case SecondsResult::kZero:
          Say(message, size, "%s must be above 0 seconds: '%s'", name.text, value);
          return false;
        case SecondsResult::kTooLarge:
          Say(message, size, "%s must be at most %.0f seconds: '%s'", name.text, kMaxSeconds,
              value);
          return false;
      }
      if (spec.id == OptionId::kTimeout) {
        options.timeoutSeconds = seconds;
      } else if (spec.id == OptionId::kWarning) {
        options.hasWarning = true;
        options.warningSeconds = seconds;
      } else {
        options.hasCritical = true;
        options.criticalSeconds = seconds;
      }
      return true;
    case OptionId::kMinClients:
      if (!ParseWhole(value, 0, INT_MAX, number)) {
        Say(message, size, "%s needs a whole number from 0 to %d, not '%s'", name.text, INT_MAX,
            value);
        return false;
      }
      options.minClients = number;
      return true;
    case OptionId::kJobs:
      if (!ParseWhole(value, 1, kMaxJobs, number)) {
        Say(message, size, "%s needs a whole number from 1 to %d, not '%s'", name.text, kMaxJobs,
            value);
        return false;
      }
      options.jobs = static_cast<int>(number);
      return true;
    case OptionId::kFormat:
      if (std::strcmp(value, "plugin") == 0) {
        options.format = OutputFormat::kPlugin;
      } else if (std::strcmp(value, "json") == 0) {
        options.format = OutputFormat::kJson;
      } else if (std::strcmp(value, "prometheus") == 0) {
        options.format = OutputFormat::kPrometheus;
      } else {
        Say(message, size, "%s must be plugin, json or prometheus, not '%s'", name.text, value);
        return false;
      }
      return true;
    case OptionId::kOutput:
      options.outputPath = value;
      return true;
    case OptionId::kHelp:
    case OptionId::kVersion:
      break;
  }
  return true;
}

const OptionSpec* FindLong(const char* name, std::size_t length) {
  for (const OptionSpec& spec : kOptions) {
    if (std::strlen(spec.longName) == length && std::strncmp(spec.longName, name, length) == 0) {
      return &spec;
    }
  }
  return nullptr;
}

const OptionSpec* FindShort(char name) {
  for (const OptionSpec& spec : kOptions) {
    if (spec.shortName != 0 && spec.shortName == name) {
      return &spec;
    }
  }
  return nullptr;
}

}  // namespace

ParseResult ParseMonitorOptions(int argc, char** argv, const char* defaultKeyFile,
                                const char** fileSlots, MonitorOptions& options, char* message,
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
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const OptionSpec* spec = nullptr;
    const char* value = nullptr;  // a value written into the same argument
    bool asLong = false;
    if (arg[0] == '-' && arg[1] == '-' && arg[2] != '\0') {
      asLong = true;
      const char* equals = std::strchr(arg + 2, '=');
      const std::size_t length =
          equals == nullptr ? std::strlen(arg + 2) : static_cast<std::size_t>(equals - arg - 2);
      spec = FindLong(arg + 2, length);
      if (spec != nullptr && equals != nullptr) {
        if (!spec->takesValue) {
          Say(message, messageSize, "--%s takes no value: '%s'", spec->longName, arg);
          return ParseResult::kBad;
        }
        value = equals + 1;
      }
    } else if (arg[0] == '-' && arg[1] != '\0' && arg[1] != '-') {
      spec = FindShort(arg[1]);
      if (spec != nullptr && arg[2] != '\0') {
        if (!spec->takesValue) {
          spec = nullptr;  // "-hx" is no option
        } else {
          value = arg + 2;
        }
      }
    } else {
      Say(message, messageSize,
          "unexpected argument '%s' (configuration files are given with -f FILE)", arg);
      return ParseResult::kBad;
    }
    if (spec == nullptr) {
      Say(message, messageSize, "unknown option '%s' (--help lists the options)", arg);
      return ParseResult::kBad;
    }
    const Spelling name = Spell(*spec, asLong);
    if (spec->id == OptionId::kHelp) {
      return ParseResult::kHelp;
    }
    if (spec->id == OptionId::kVersion) {
      return ParseResult::kVersion;
    }
    if (value == nullptr) {
      if (i + 1 >= argc) {
        Say(message, messageSize, "%s needs a value", name.text);
        return ParseResult::kBad;
      }
      value = argv[++i];
    }
    if (!TakeValue(*spec, name, value, options, message, messageSize)) {
      return ParseResult::kBad;
    }
  }
  if (options.fileCount == 0) {
    Say(message, messageSize, "no configuration file given (-f FILE)");
    return ParseResult::kBad;
  }
  if (options.hasWarning && options.hasCritical &&
      options.warningSeconds > options.criticalSeconds) {
    char warning[32];
    char critical[32];
    FormatSeconds(options.warningSeconds, warning, sizeof warning);
    FormatSeconds(options.criticalSeconds, critical, sizeof critical);
    Say(message, messageSize, "-w (%s s) must not be above -c (%s s)", warning, critical);
    return ParseResult::kBad;
  }
  if (options.outputPath != nullptr &&
      !OutputPathUsable(options.outputPath, message, messageSize)) {
    return ParseResult::kBad;
  }
  return ParseResult::kRun;
}

}  // namespace valkoris
