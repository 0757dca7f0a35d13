#include "diagnose/diagnose_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <getopt.h>

#include "common/seconds.h"
#include "common/secure_wipe.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"

#ifndef VALKORIS_VERSION
#error "VALKORIS_VERSION is set by the build"
#endif

namespace valkoris::diagnose {

namespace {

constexpr int kExitUsage = 2;
constexpr double kDefaultSeconds = 10;

// The state holds the key and the values: one place, wiped at the end.
DiagnoseState State;

void PrintUsage(std::FILE* to) {
  std::fputs("usage: valkoris-diagnose FILE [-k KEYFILE] [--connect] [-t SECONDS]\n", to);
}

int Usage(const char* message, const char* detail) {
  std::fprintf(stderr, "valkoris-diagnose: %s%s%s\n", message, detail != nullptr ? ": " : "",
               detail != nullptr ? detail : "");
  PrintUsage(stderr);
  return kExitUsage;
}

// The options, as getopt_long takes them. Each option is an argument of its
// own, spelt in full: no abbreviated long option, no "-kFILE", no "-hk".
enum OptionId : int {
  kOperand = 1,  // getopt_long's code for an operand, in order ("-" first)
  kHelp = 'h',
  kKeyFile = 'k',
  kTimeout = 't',
  kVersion = 'V',
  kConnect = 256,
};
constexpr char kShortOptions[] = "-:hk:t:V";
const option kLongOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"connect", no_argument, nullptr, kConnect},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Whether the argument that held the option is its full spelling alone.
bool SpeltWhole(const char* argument, int id, int longIndex) {
  if (longIndex >= 0) {
    return argument[0] == '-' && argument[1] == '-' &&
           std::strcmp(argument + 2, kLongOptions[longIndex].name) == 0;
  }
  return argument[0] == '-' && argument[1] == id && argument[2] == '\0';
}

int TimeoutUsage(SecondsResult result, const char* value) {
  char message[80];
  std::snprintf(message, sizeof message, "-t %s", SecondsProblemWords(result).text);
  return Usage(message, value);
}

// Returns -1 when the arguments are good, else the exit status.
int ParseArguments(int argc, char** argv, const char* defaultKeyFile, DiagnoseState& state) {
  state.keyFilePath = defaultKeyFile;
  state.seconds = kDefaultSeconds;
  opterr = 0;
  optind = 0;  // getopt_long starts afresh
  for (;;) {
    const int at = optind == 0 ? 1 : optind;
    int longIndex = -1;
    const int id = getopt_long(argc, argv, kShortOptions, kLongOptions, &longIndex);
    if (id == -1) {
      break;
    }
    // Still within the same argument: more letters follow the option.
    const bool grouped = optind == at;
    const char* argument = argv[at];
    if (id == kOperand) {
      if (state.configPath != nullptr) {
        return Usage("only one configuration file", optarg);
      }
      state.configPath = optarg;
      continue;
    }
    if (id == '?' || grouped || !SpeltWhole(argument, id == ':' ? optopt : id, longIndex)) {
      return Usage("unknown option", argument);
    }
    switch (id) {
      case ':':
        return optopt == kKeyFile ? Usage("-k needs a key file", nullptr)
                                  : TimeoutUsage(SecondsResult::kNotNumber, nullptr);
      case kHelp:
        PrintUsage(stdout);
        return 0;
      case kVersion:
        std::printf("valkoris-diagnose %s\n", VALKORIS_VERSION);
        return 0;
      case kConnect:
        state.connect = true;
        break;
      case kKeyFile:
        state.keyFilePath = optarg;
        state.keyFileGiven = true;
        break;
      case kTimeout: {
        const SecondsResult result = ParseSeconds(optarg, SecondsUse::kBound, state.seconds);
        if (result != SecondsResult::kOk) {
          return TimeoutUsage(result, optarg);
        }
        break;
      }
      default:
        return Usage("unknown option", argument);
    }
  }
  // After "--" every argument is an operand.
  for (int i = optind; i < argc; ++i) {
    if (state.configPath != nullptr) {
      return Usage("only one configuration file", argv[i]);
    }
    state.configPath = argv[i];
  }
  if (state.configPath == nullptr) {
    return Usage("no configuration file", nullptr);
  }
  return -1;
}

}  // namespace

int DiagnoseRun(int argc, char** argv, const char* defaultKeyFile) {
  std::memset(&State, 0, sizeof State);
  const int status = ParseArguments(argc, argv, defaultKeyFile, State);
  if (status >= 0) {
    return status;
  }
  ResetReport();
  std::printf("valkoris-diagnose %s: why a check of this configuration file fails\n",
              VALKORIS_VERSION);
  std::printf("Each finding is marked OK, WARNING or PROBLEM; no key or password is shown.\n");
  ConfigFileSection(State);
  KeyFileSection(State);
  LookupSection(State);
  OdbcSection(State);
  ConnectSection(State);
  EndReport();
  SecureWipe(&State, sizeof State);
  return ReportStatus();
}

}  // namespace valkoris::diagnose
