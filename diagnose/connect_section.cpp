// Section 5 (--connect): the connection and the count of valkoris, through
// the check's own ConnectAndCount, with every diagnostic record of a
// failure.
//
// Both run in a child process that is killed at the deadline (-t): the
// login and query timeouts hand the remaining whole seconds to the driver,
// but a driver may ignore them, and a server that stopped answering holds a
// driver that waits. Killing a child is the one bound that holds for
// certain, and the parent still has what the child reported up to then.
// The child sends the check's summary through a pipe as each step begins
// and at its end (check/check_summary.h); the password never goes through
// it.

#include <cstdio>
#include <cstring>

#include "check/check_stages.h"
#include "common/child_runner.h"
#include "common/monotonic_clock.h"
#include "common/seconds.h"
#include "common/secure_wipe.h"
#include "db/count_query.h"
#include "db/db_connection.h"
#include "diagnose/report.h"
#include "diagnose/sections.h"

namespace valkoris::diagnose {

namespace {

// The child's job, whole in its bytes: a Windows child gets a copy of
// them, not the caller's memory. It holds the password: wiped once the
// child has run.
struct ChildContext {
  ConnectValues values;
  MonotonicTime deadline;
};

void SendProgress(const CheckSummary& summary, void* context) {
  SendCheckProgress(*static_cast<const int*>(context), summary);
}

// The check's own connect and count, with every diagnostic record of a
// failure; the summary goes to the pipe as each step begins and at the end.
int ConnectInChild(int fd, void* context) {
  ChildContext& child = *static_cast<ChildContext*>(context);
  static CheckSummary summary;
  static MoreRecords more;
  ClearCheckSummary(summary);
  more.count = 0;
  const CheckSettings settings = {
      nullptr, nullptr, kMaxDiagRecords, MonotonicNow(), child.deadline, SendProgress, &fd};
  ConnectAndCount(settings, child.values, summary, more);
  SendFinishedCheck(fd, summary, more);
  return 0;
}

// A driver's message without its trailing line breaks and blanks.
void PrintRecord(int number, const DiagRecord& record) {
  std::size_t length = strnlen(record.msg, sizeof record.msg);
  while (length > 0 && (record.msg[length - 1] == '\n' || record.msg[length - 1] == '\r' ||
                        record.msg[length - 1] == ' ')) {
    --length;
  }
  Fact("record %d: state %s, native code %ld: %s", number,
       EscapedBytes(record.sqlState, strnlen(record.sqlState, sizeof record.sqlState)).text,
       static_cast<long>(record.sqlCode), EscapedBytes(record.msg, length).text);
}

void PrintRecords(const CheckSummary& summary, const MoreRecords& more) {
  if (summary.recordCount == 0) {
    Fact("no diagnostic record");
    return;
  }
  PrintRecord(1, summary.firstRecord);
  for (int i = 0; i < more.count; ++i) {
    PrintRecord(i + 2, more.records[i]);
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

double StepTook(const CheckSummary& summary, CheckStep step) {
  double seconds = 0;
  StepSeconds(summary, step, seconds);
  return seconds;
}

void ReportConnect(const CheckSummary& summary, const MoreRecords& more) {
  const double seconds = StepTook(summary, CheckStep::kConnect);
  switch (summary.connectStep) {
    case ConnectStep::kConnected:
      if (summary.loginTimeoutSeconds > 0) {
        Ok("connected in %.3f s (login timeout %ld s given to the driver)", seconds,
           summary.loginTimeoutSeconds);
      } else {
        Ok("connected in %.3f s (no login timeout given: the data source's Pqopt sets "
           "connect_timeout)",
           seconds);
      }
      return;
    case ConnectStep::kValueTooLong:
      Problem(
          "%s is longer than %zu characters: valkoris does not connect and ends with status "
          "99",
          ConnectValueKey(summary.tooLong), kConnectValueMaxChars);
      return;
    case ConnectStep::kEnvironment:
    case ConnectStep::kConnectionHandle:
      Problem("the driver manager allocated no %s handle: valkoris ends with status 99",
              summary.connectStep == ConnectStep::kEnvironment ? "environment" : "connection");
      return;
    case ConnectStep::kConnect:
      Problem("the connection failed after %.3f s: valkoris ends with status 99", seconds);
      PrintRecords(summary, more);
      return;
  }
}

void ReportCount(const CheckSummary& summary, const MoreRecords& more) {
  const double seconds = StepTook(summary, CheckStep::kCount);
  if (summary.countStep == CountStep::kCounted) {
    Ok("counted %ld client%s in %.3f s (query timeout %ld s given to the driver): %s",
       static_cast<long>(summary.clients), summary.clients == 1 ? "" : "s", seconds,
       summary.queryTimeoutSeconds, kCountStatement);
    return;
  }
  Problem("the count failed after %.3f s (%s): %s; valkoris ends with status %d", seconds,
          CountStepWords(summary.countStep), kCountStatement, summary.status);
  if (summary.countStep == CountStep::kExecute || summary.countStep == CountStep::kFetch) {
    PrintRecords(summary, more);
  }
}

// A child that did not finish: where it was, and how it ended.
void ReportUnfinished(const CheckSummary& summary, const ChildOutcome& result, double seconds) {
  char bound[32];
  FormatSeconds(seconds, bound, sizeof bound);
  const bool counting = summary.step == CheckStep::kCount;
  const char* step = counting ? "the count" : "the connection attempt";
  if (result.end == ChildEnd::kKilledAtDeadline) {
    Problem(
        "%s did not end within the %s s of -t (%s timeout %ld s given to the driver): it was "
        "stopped; valkoris waits as long as the driver does",
        step, bound, counting ? "query" : "login",
        counting ? summary.queryTimeoutSeconds : summary.loginTimeoutSeconds);
    if (!counting && summary.loginTimeoutSeconds == 0) {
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
  static unsigned char buffer[kCheckNotesBytes];
  const ChildOutcome result =
      RunChild(ConnectInChild, &context, sizeof context, context.deadline, buffer, sizeof buffer);
  // The child had its own copy; these are not needed any more.
  WipeConnectValues(context.values);
  WipeConnectValues(state.values);

  if (result.end == ChildEnd::kNotStarted) {
    Problem("no process for the connection (%s)", std::strerror(result.code));
    return;
  }
  static CheckSummary summary;
  static MoreRecords more;
  const bool finished = ReadCheckNotes(buffer, result.received, summary, &more);
  SecureWipe(buffer, sizeof buffer);
  if (finished || summary.step == CheckStep::kCount) {
    ReportConnect(summary, more);
  }
  if (finished && summary.step != CheckStep::kConnect) {
    ReportCount(summary, more);
  } else if (!finished) {
    ReportUnfinished(summary, result, state.seconds);
  }
}

}  // namespace valkoris::diagnose
