#include "diagnose/diagnose_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "common/secure_wipe.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"

#ifndef VALKORIS_VERSION
#error "VALKORIS_VERSION is set by the build"
#endif

namespace valkoris::diagnose {

namespace {

constexpr int kExitUsage = 2;
constexpr long kDefaultSeconds = 10;
constexpr long kMaxSeconds = 3600;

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

// 1 to kMaxSeconds, decimal digits only; 0 otherwise.
long ParseSeconds(const char* text) {
  long seconds = 0;
  if (text[0] == '\0') {
    return 0;
  }
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') {
      return 0;
    }
    seconds = seconds * 10 + (*c - '0');
    if (seconds > kMaxSeconds) {
      return 0;
    }
  }
  return seconds;
}

// Returns -1 when the arguments are good, else the exit status.
int ParseArguments(int argc, char** argv, const char* defaultKeyFile, DiagnoseState& state) {
  state.keyFilePath = defaultKeyFile;
  state.seconds = kDefaultSeconds;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!optionsEnded && argument[0] == '-' && argument[1] != '\0') {
      if (std::strcmp(argument, "--") == 0) {
        optionsEnded = true;
      } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
        PrintUsage(stdout);
        return 0;
      } else if (std::strcmp(argument, "--connect") == 0) {
        state.connect = true;
      } else if (std::strcmp(argument, "-k") == 0) {
        if (++i >= argc) {
          return Usage("-k needs a key file", nullptr);
        }
        state.keyFilePath = argv[i];
        state.keyFileGiven = true;
      } else if (std::strcmp(argument, "-t") == 0) {
        if (++i >= argc || (state.seconds = ParseSeconds(argv[i])) == 0) {
          return Usage("-t needs whole seconds from 1 to 3600", i < argc ? argv[i] : nullptr);
        }
      } else {
        return Usage("unknown option", argument);
      }
    } else if (state.configPath != nullptr) {
      return Usage("only one configuration file", argument);
    } else {
      state.configPath = argument;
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
