#ifndef VALKORIS_MONITOR_MONITOR_RUN_H
#define VALKORIS_MONITOR_MONITOR_RUN_H

namespace valkoris {

// The whole check_valkoris run: reads the arguments, checks the files and
// writes the output. Returns the exit status: 0 OK, 1 WARNING, 2 CRITICAL,
// 3 UNKNOWN (the worst of all files), or 0 after --help and --version.
// outputClosed: standard output was closed when the program started (and
// is /dev/null now), so output meant for it is lost: UNKNOWN.
int MonitorRun(int argc, char** argv, const char* defaultKeyFile, const char* version,
               bool outputClosed);

}  // namespace valkoris

#endif
