// Section 5 (--connect): the connection and the count of valkoris, through
// the core's ConnectDataSource and CountClients, with every diagnostic
// record of a failure.
//
// Both run in a child process that is killed at the deadline (-t): the
// login and query timeouts hand the remaining whole seconds to the driver,
// but a driver may ignore them, and a server that stopped answering holds a
// driver that waits. Killing a child is the one bound that holds for
// certain, and the parent still has what the child reported up to then.
// The child sends its progress through a pipe after each step; the password
// never goes through it.

#include <cstdio>
#include <cstring>

#include "check/exit_status.h"
#include "common/child_runner.h"
#include "common/descriptor_io.h"
#include "common/monotonic_clock.h"
#include "common/seconds.h"
#include "common/secure_wipe.h"
#include "db/count_query.h"
#include "db/data_source_settings.h"
#include "db/db_connection.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"

namespace valkoris::diagnose {

namespace {

enum class Stage { kNone, kConnecting, kConnectDone, kCounting, kCountDone };

// What the child reports, whole, after each step.
struct ConnectReport {
  Stage stage;
  long loginTimeout;
  long queryTimeout;
  double connectSeconds;
  double countSeconds;
  ConnectStep connectStep;
  int tooLongKey;  // index into kValueNames, -1 for none
  DiagList connectDiag;
  CountOutcome count;
};

const char* const kValueNames[] = {"DATABASE", "LOGIN", "PASS"};

// The child's job, whole in its bytes: a Windows child gets a copy of
// them, not the caller's memory. It holds the password: wiped once the
// child has run.
struct ChildContext {
  ConnectValues values;
  MonotonicTime deadline;
};

// The whole seconds left until the deadline, at least 1.
long RemainingSeconds(MonotonicTime deadline) {
  const double left = SecondsBetween(MonotonicNow(), deadline);
  return left >= 2 ? static_cast<long>(left) : 1;
}

int KeyIndex(const char* key) {
  for (int i = 0; i < 3; ++i) {
    if (key != nullptr && std::strcmp(key, kValueNames[i]) == 0) {
      return i;
    }
  }
  return -1;
}

int ConnectAndCount(int fd, void* context) {
  ChildContext& child = *static_cast<ChildContext*>(context);
  static ConnectReport report;
  std::memset(&report, 0, sizeof report);
  report.tooLongKey = -1;
  report.stage = Stage::kConnecting;
  const long loginTimeout = RemainingSeconds(child.deadline);
  // The connection leaves a data source's own connect bound in place; the
  // report says which bound the driver had.
  report.loginTimeout = DataSourceBoundsConnect(child.values.database) ? 0 : loginTimeout;
  WriteAll(fd, &report, sizeof report);

  const ConnectRequest request = {child.values.database, child.values.login, child.values.pass,
                                  loginTimeout, kMaxDiagRecords};
  ConnectOutcome connect;
  const MonotonicTime connectStart = MonotonicNow();
  OdbcSession session;
  ConnectDataSource(session, request, connect);
  report.connectSeconds = SecondsBetween(connectStart, MonotonicNow());
  WipeConnectValues(child.values);
  report.stage = Stage::kConnectDone;
  report.connectStep = connect.step;
  report.tooLongKey = KeyIndex(connect.tooLongKey);
  report.connectDiag = connect.diag;
  WriteAll(fd, &report, sizeof report);
  if (connect.step != ConnectStep::kConnected) {
    ReleaseSession(session);
    return 0;
  }

  report.stage = Stage::kCounting;
  report.queryTimeout = RemainingSeconds(child.deadline);
  WriteAll(fd, &report, sizeof report);
  const CountRequest count = {report.queryTimeout, kMaxDiagRecords};
  const MonotonicTime countStart = MonotonicNow();
  CountClients(session, count, report.count);
  report.countSeconds = SecondsBetween(countStart, MonotonicNow());
  report.stage = Stage::kCountDone;
  WriteAll(fd, &report, sizeof report);
  ReleaseSession(session);
  return 0;
}

// A driver's message without its trailing line breaks and blanks.
void PrintRecords(const DiagList& diag) {
  if (diag.count == 0) {
    Fact("no diagnostic record");
  }
  for (int i = 0; i < diag.count && i < kMaxDiagRecords; ++i) {
    const DiagRecord& record = diag.records[i];
    std::size_t length = strnlen(record.msg, sizeof record.msg);
    while (length > 0 && (record.msg[length - 1] == '\n' || record.msg[length - 1] == '\r' ||
                          record.msg[length - 1] == ' ')) {
      --length;
    }
    Fact("record %d: state %s, native code %ld: %s", i + 1,
         EscapedBytes(record.sqlState, strnlen(record.sqlState, sizeof record.sqlState)).text,
         static_cast<long>(record.sqlCode), EscapedBytes(record.msg, length).text);
  }
}

const char* CountStepWords(CountStep step) {
  switch (step) {
    case CountStep::kCounted:
      return "counted";
    case CountStep::kStatementHandle:
      return "no statement handle";
    case CountStep::kExecute:
      return "the execution failed";
    case CountStep::kFetch:
      return "the fetch failed";
    case CountStep::kFetchReturn:
      return "the fetch returned no row";
  }
  return "failed";
}

void ReportConnect(const ConnectReport& report) {
  switch (report.connectStep) {
    case ConnectStep::kConnected:
      if (report.loginTimeout > 0) {
        Ok("connected in %.3f s (login timeout %ld s given to the driver)", report.connectSeconds,
           report.loginTimeout);
      } else {
        Ok("connected in %.3f s (no login timeout given: the data source's Pqopt sets "
           "connect_timeout)",
           report.connectSeconds);
      }
      return;
    case ConnectStep::kValueTooLong:
      Problem(
          "%s is longer than %zu characters: valkoris does not connect and ends with status "
          "99",
          report.tooLongKey >= 0 ? kValueNames[report.tooLongKey] : "a value",
          kConnectValueMaxChars);
      return;
    case ConnectStep::kEnvironment:
    case ConnectStep::kConnectionHandle:
      Problem("the driver manager allocated no %s handle: valkoris ends with status 99",
              report.connectStep == ConnectStep::kEnvironment ? "environment" : "connection");
      return;
    case ConnectStep::kConnect:
      Problem("the connection failed after %.3f s: valkoris ends with status 99",
              report.connectSeconds);
      PrintRecords(report.connectDiag);
      return;
  }
}

void ReportCount(const ConnectReport& report) {
  const CountOutcome& count = report.count;
  if (count.step == CountStep::kCounted) {
    Ok("counted %ld client%s in %.3f s (query timeout %ld s given to the driver): %s",
       static_cast<long>(count.count), count.count == 1 ? "" : "s", report.countSeconds,
       report.queryTimeout, kCountStatement);
    return;
  }
  Problem("the count failed after %.3f s (%s): %s; valkoris ends with status %d",
          report.countSeconds, CountStepWords(count.step), kCountStatement,
          CountFailureStatus(count.result));
  if (count.step == CountStep::kExecute || count.step == CountStep::kFetch) {
    PrintRecords(count.diag);
  }
}

// A child that did not finish: where it was, and how it ended.
void ReportUnfinished(const ConnectReport& report, const ChildOutcome& result, double seconds) {
  char bound[32];
  FormatSeconds(seconds, bound, sizeof bound);
  const bool counting = report.stage >= Stage::kConnectDone;
  const char* step = counting ? "the count" : "the connection attempt";
  if (result.end == ChildEnd::kKilledAtDeadline) {
    Problem(
        "%s did not end within the %s s of -t (%s timeout %ld s given to the driver): it was "
        "stopped; valkoris waits as long as the driver does",
        step, bound, counting ? "query" : "login",
        counting ? report.queryTimeout : report.loginTimeout);
    if (!counting && report.loginTimeout == 0) {
      Fact("no login timeout was given: the data source's Pqopt sets connect_timeout");
    }
  } else if (result.end == ChildEnd::kSignaled) {
    Problem("%s ended its process with %s: valkoris would end so too", step,
            ChildCrashWords(result.code).text);
  } else {
    Problem("%s ended its process without an answer (exit status %d)", step, result.code);
  }
}

}  // namespace

void ConnectSection(DiagnoseState& state) {
  BeginSection(5, "Connection and count");
  if (!state.connect) {
    Fact(
        "not tried: --connect connects and counts as valkoris does, within -t seconds "
        "(default 10)");
    WipeConnectValues(state.values);
    return;
  }
  if (state.configFile != FileOpenResult::kOpened || !state.valuesKnown) {
    Fact("not tried: the values are not known (sections 1 to 3)");
    WipeConnectValues(state.values);
    return;
  }
  if (state.databaseHidden || state.loginHidden) {
    Fact("not tried: the password would be sent as a data source name or user name (section 3)");
    WipeConnectValues(state.values);
    return;
  }
  if (state.odbcFileHeld) {
    Fact("not tried: the driver manager would wait on a file it reads (section 4)");
    WipeConnectValues(state.values);
    return;
  }
  char bound[32];
  FormatSeconds(state.seconds, bound, sizeof bound);
  Fact("within %s s for the connection and the count together", bound);
  static ChildContext context;
  context.values = state.values;
  context.deadline = SecondsAfter(MonotonicNow(), state.seconds);
  static unsigned char buffer[4 * sizeof(ConnectReport)];
  const ChildOutcome result =
      RunChild(ConnectAndCount, &context, sizeof context, context.deadline, buffer, sizeof buffer);
  // The child had its own copy; these are not needed any more.
  WipeConnectValues(context.values);
  WipeConnectValues(state.values);

  if (result.end == ChildEnd::kNotStarted) {
    Problem("no process for the connection (%s)", std::strerror(result.code));
    return;
  }
  static ConnectReport report;
  std::memset(&report, 0, sizeof report);
  const std::size_t reports = result.received / sizeof report;
  if (reports > 0) {
    std::memcpy(&report, buffer + (reports - 1) * sizeof report, sizeof report);
  }
  SecureWipe(buffer, sizeof buffer);
  if (report.stage >= Stage::kConnectDone) {
    ReportConnect(report);
  }
  if (report.stage == Stage::kCountDone) {
    ReportCount(report);
  } else if (report.stage != Stage::kConnectDone || report.connectStep == ConnectStep::kConnected) {
    ReportUnfinished(report, result, state.seconds);
  }
}

}  // namespace valkoris::diagnose
