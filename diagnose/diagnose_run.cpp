#include "diagnose/diagnose_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/option_scan.h"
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

// The usage line, what the program does, and every option.
void PrintHelp(const char* defaultKeyFile) {
  PrintUsage(stdout);
  std::printf(
      "Tells why a check of the configuration file FILE (MERIDOLAN.INI) fails or may fail: the\n"
      "file and its records, the key file, the data source and its driver, and with --connect\n"
      "the connection and the count, as valkoris makes them. Run it as the account that runs\n"
      "the check (the monitoring engine's): access depends on it. It never shows a secret.\n"
      "\n"
      "Options:\n"
      " -k KEYFILE     the key file (default %s)\n"
      " --connect      also connect to the data source and count the clients\n"
      " -t SECONDS     bound on the connection and the count together (default 10)\n"
      " -h, --help     print this help\n"
      " -V, --version  print the version\n"
      "\n"
      "Exit status: 0 nothing found, 1 warnings only, 2 a problem or bad arguments.\n"
      "See valkoris-diagnose(1).\n",
      defaultKeyFile);
}

int Usage(const char* message, const char* detail) {
  std::fprintf(stderr, "valkoris-diagnose: %s%s%s\n", message, detail != nullptr ? ": " : "",
               detail != nullptr ? detail : "");
  PrintUsage(stderr);
  return kExitUsage;
}

// The options, by the family's rule (common/option_scan.h): each option is
// an argument of its own, spelt in full (no "-kFILE", no "-hk"); the
// configuration file may stand anywhere, and "--" makes every later
// argument an operand.
enum OptionId : int { kHelp, kKeyFile, kTimeout, kVersion, kConnect };
const OptionSpec kOptions[] = {
    {kHelp, 'h', "help", 0},       {kKeyFile, 'k', nullptr, 1}, {kTimeout, 't', nullptr, 1},
    {kVersion, 'V', "version", 0}, {kConnect, 0, "connect", 0},
};
constexpr OptionStyle kStyle = {false, 0, 0, true, true, false};

int TimeoutUsage(SecondsResult result, const char* value) {
  char message[80];
  std::snprintf(message, sizeof message, "-t %s", SecondsProblemWords(result).text);
  return Usage(message, value);
}

// Returns -1 when the arguments are good, else the exit status.
int ParseArguments(int argc, char** argv, const char* defaultKeyFile, DiagnoseState& state) {
  state.keyFilePath = defaultKeyFile;
  state.seconds = kDefaultSeconds;
  OptionScanner scanner;
  StartOptionScan(scanner, argc, argv, kOptions, sizeof kOptions / sizeof kOptions[0], kStyle);
  for (ScanItem item = NextOption(scanner); item.event != ScanEvent::kEnd;
       item = NextOption(scanner)) {
    switch (item.event) {
      case ScanEvent::kEnd:
      case ScanEvent::kOption:
        break;
      case ScanEvent::kOperand:
        if (state.configPath != nullptr) {
          return Usage("only one configuration file", item.argument);
        }
        state.configPath = item.argument;
        continue;
      case ScanEvent::kUnknown:
      case ScanEvent::kUnwantedValue:
        return Usage("unknown option", item.argument);
      case ScanEvent::kMissingValue:
        return item.spec->id == kKeyFile ? Usage("-k needs a key file", nullptr)
                                         : TimeoutUsage(SecondsResult::kNotNumber, nullptr);
    }
    switch (item.spec->id) {
      case kHelp:
        PrintHelp(defaultKeyFile);
        return 0;
      case kVersion:
        std::printf("valkoris-diagnose %s\n", VALKORIS_VERSION);
        return 0;
      case kConnect:
        state.connect = true;
        break;
      case kKeyFile:
        state.keyFilePath = item.values[0];
        state.keyFileGiven = true;
        break;
      case kTimeout: {
        const SecondsResult result =
            ParseSeconds(item.values[0], SecondsUse::kBound, state.seconds);
        if (result != SecondsResult::kOk) {
          return TimeoutUsage(result, item.values[0]);
        }
        break;
      }
      default:
        return Usage("unknown option", item.argument);
    }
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
