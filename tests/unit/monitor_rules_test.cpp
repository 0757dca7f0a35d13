// check_valkoris's pure rules on hand-built values: threshold ranges, the
// state of a result, the label of a path, and the three formats' output.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/bounded_copy.h"
#include "common/path_names.h"
#include "monitor/file_result.h"
#include "monitor/formats.h"
#include "monitor/options.h"
#include "monitor/threshold_range.h"

namespace valkoris {
namespace {

ThresholdRange Range(const char* text, RangeUnit unit = RangeUnit::kSeconds) {
  ThresholdRange range = {};
  EXPECT_EQ(ParseRange(text, unit, range), RangeResult::kOk) << text;
  return range;
}

TEST(ThresholdRange, EachFormAlertsWhereItSays) {
  const struct {
    const char* text;
    double value;
    bool alerts;
  } cases[] = {
      {"10", 10, false},       {"10", 10.000001, true}, {"10", 0, false},   {"10:", 9.99, true},
      {"10:", 10, false},      {"10:", 86400, false},   {"~:5", 0, false},  {"~:5", 5, false},
      {"~:5", 5.5, true},      {"5:10", 4.9, true},     {"5:10", 5, false}, {"5:10", 10, false},
      {"5:10", 10.5, true},    {"@5:10", 7, true},      {"@5:10", 5, true}, {"@5:10", 4, false},
      {"@10", 0, true},        {"@10", 11, false},      {"@~:3", 3, true},  {"@~:3", 4, false},
      {"0.5", 0.500001, true}, {".5", 0.5, false},      {"0", 0, false},    {"0", 0.000001, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RangeAlerts(Range(c.text), c.value), c.alerts) << c.text << " at " << c.value;
  }
  ThresholdRange unset = {};
  EXPECT_FALSE(RangeAlerts(unset, 1e9));
}

TEST(ThresholdRange, RefusesWhatIsNoRangeOfItsUnit) {
  const struct {
    const char* text;
    RangeUnit unit;
    RangeResult result;
  } cases[] = {
      {"", RangeUnit::kSeconds, RangeResult::kNotNumber},
      {"ten", RangeUnit::kSeconds, RangeResult::kNotNumber},
      {"1e3", RangeUnit::kSeconds, RangeResult::kNotNumber},
      {"-1", RangeUnit::kSeconds, RangeResult::kNegative},
      {"86400.000001", RangeUnit::kSeconds, RangeResult::kTooLarge},
      {"10:5", RangeUnit::kSeconds, RangeResult::kReversed},
      {"1.5", RangeUnit::kCount, RangeResult::kNotNumber},
      {"2147483648", RangeUnit::kCount, RangeResult::kTooLarge},
      {"1:2:3", RangeUnit::kCount, RangeResult::kNotRange},
      {"@@1", RangeUnit::kCount, RangeResult::kNotRange},
  };
  for (const auto& c : cases) {
    ThresholdRange range = {};
    EXPECT_EQ(ParseRange(c.text, c.unit, range), c.result) << "'" << c.text << "'";
    EXPECT_FALSE(range.set) << c.text;
  }
  EXPECT_EQ(Range("2147483647", RangeUnit::kCount).high, 2147483647.0);
}

// A result as the runner leaves it.
FileResult Result(FileEnd end, CheckStep step, double total = 0.01) {
  FileResult result = {};
  result.path = "site/MERIDOLAN.INI";
  CopyBounded(result.label, sizeof result.label, "site");
  result.end = end;
  ClearCheckSummary(result.check);
  result.check.step = step;
  result.check.finished = end == FileEnd::kReported;
  result.totalSeconds = total;
  return result;
}

TEST(EvaluateState, FromHowTheCheckEndedAndTheThresholds) {
  MonitorOptions plain = {};
  MonitorOptions bounded = {};
  bounded.timeWarning = Range("0.3");
  bounded.timeCritical = Range("0.4");
  bounded.clientsCritical = Range("5:", RangeUnit::kCount);
  bounded.clientsWarning = Range("@6:7", RangeUnit::kCount);

  FileResult tooLong = Result(FileEnd::kReported, CheckStep::kConnect);
  tooLong.check.connectStep = ConnectStep::kValueTooLong;
  FileResult refused = Result(FileEnd::kReported, CheckStep::kConnect);
  refused.check.connectStep = ConnectStep::kConnect;
  const auto done = [](double total, int clients) {
    FileResult result = Result(FileEnd::kReported, CheckStep::kDone, total);
    result.check.clients = clients;
    return result;
  };
  const struct {
    const char* what;
    FileResult result;
    const MonitorOptions* options;
    MonitorState state;
  } cases[] = {
      {"timed out", Result(FileEnd::kTimedOut, CheckStep::kCount), &plain, MonitorState::kCritical},
      {"crashed", Result(FileEnd::kCrashed, CheckStep::kConnect), &plain, MonitorState::kCritical},
      {"no report", Result(FileEnd::kNoReport, CheckStep::kLookup), &plain,
       MonitorState::kCritical},
      {"not started", Result(FileEnd::kNotStarted, CheckStep::kConfigFile), &plain,
       MonitorState::kUnknown},
      {"configuration file", Result(FileEnd::kReported, CheckStep::kConfigFile), &plain,
       MonitorState::kUnknown},
      {"key file", Result(FileEnd::kReported, CheckStep::kKeyFile), &plain, MonitorState::kUnknown},
      {"lookup stop", Result(FileEnd::kReported, CheckStep::kLookup), &plain,
       MonitorState::kUnknown},
      {"value too long", tooLong, &plain, MonitorState::kUnknown},
      {"refused", refused, &plain, MonitorState::kCritical},
      {"count failed", Result(FileEnd::kReported, CheckStep::kCount), &plain,
       MonitorState::kCritical},
      {"counted", done(0.2, 5), &bounded, MonitorState::kOk},
      {"slower than -w", done(0.35, 5), &bounded, MonitorState::kWarning},
      {"slower than -c", done(0.45, 5), &bounded, MonitorState::kCritical},
      {"too few clients", done(0.2, 4), &bounded, MonitorState::kCritical},
      {"clients in the warning range", done(0.2, 6), &bounded, MonitorState::kWarning},
      {"critical above warning", done(0.35, 4), &bounded, MonitorState::kCritical},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EvaluateState(c.result, *c.options), c.state) << c.what;
  }
}

TEST(DeriveLabel, FromThePathAlone) {
  const bool backslashSeparates = IsPathSeparator('\\');
  const std::string longPath = "/srv/" + std::string(200, 'x') + "/M.INI";
  const struct {
    std::string path;
    const char* posix;
    const char* windows;
  } cases[] = {
      {"/etc/valkoris/MERIDOLAN.INI", "etc_valkoris_MERIDOLAN.INI", "etc_valkoris_MERIDOLAN.INI"},
      {"./../a/../b.ini", "a_.._b.ini", "a_.._b.ini"},
      {"my file.ini", "my-20file.ini", "my-20file.ini"},
      {"gr\xc3\xbcn.ini", "gr-C3-BCn.ini", "gr-C3-BCn.ini"},
      {"C:\\M\\M.INI", "C-3A-5CM-5CM.INI", "C_M_M.INI"},
      {"", "file", "file"},
      {"/", "file", "file"},
  };
  for (const auto& c : cases) {
    char label[kLabelBytes];
    DeriveLabel(c.path.c_str(), label, sizeof label);
    EXPECT_STREQ(label, backslashSeparates ? c.windows : c.posix) << c.path;
  }
  // A long path keeps its end, where the files of a fleet differ; an
  // escape that does not fit whole is left out, not cut.
  char label[kLabelBytes];
  DeriveLabel(longPath.c_str(), label, sizeof label);
  EXPECT_EQ(std::string(label), std::string(121, 'x') + "_M.INI");
  DeriveLabel((std::string(200, ' ') + "ab").c_str(), label, sizeof label);
  EXPECT_EQ(std::strlen(label) % 3, 2u) << label;
  EXPECT_EQ(std::string(label).substr(std::strlen(label) - 5), "-20ab");
}

TEST(FailureReason, OneCodeOfTheFixedListForEachWayAFileFails) {
  // A refused connect or a failed count with a first record of a state.
  const auto recorded = [](CheckStep step, const char* state, const char* message) {
    FileResult result = Result(FileEnd::kReported, step);
    result.check.connectStep = ConnectStep::kConnect;
    result.check.recordCount = 1;
    CopyBounded(result.check.firstRecord.sqlState, sizeof result.check.firstRecord.sqlState, state);
    CopyBounded(result.check.firstRecord.msg, sizeof result.check.firstRecord.msg, message);
    return result;
  };
  FileResult arguments = Result(FileEnd::kNotStarted, CheckStep::kConfigFile);
  arguments.notStartedReason = "-w (2 s) must not be above -c (1 s)";
  FileResult handle = Result(FileEnd::kReported, CheckStep::kConnect);
  handle.check.connectStep = ConnectStep::kConnectionHandle;
  FileResult noRecord = Result(FileEnd::kReported, CheckStep::kConnect);
  noRecord.check.connectStep = ConnectStep::kConnect;
  FileResult utf16 = Result(FileEnd::kReported, CheckStep::kLookup);
  utf16.check.configStart = TextStart::kUtf16BigEndian;
  utf16.check.lookupStop.stop = LookupStop::kSharedPassRecord;
  FileResult shared = Result(FileEnd::kReported, CheckStep::kLookup);
  shared.check.lookupStop.stop = LookupStop::kSharedPassRecord;
  const struct {
    FileResult result;
    const char* reason;
  } cases[] = {
      {arguments, "arguments"},
      {Result(FileEnd::kNotStarted, CheckStep::kConfigFile), "not_started"},
      {Result(FileEnd::kTimedOut, CheckStep::kCount), "timeout"},
      {Result(FileEnd::kCrashed, CheckStep::kConnect), "crashed"},
      {Result(FileEnd::kNoReport, CheckStep::kLookup), "no_report"},
      {Result(FileEnd::kReported, CheckStep::kKeyFile), "key_file"},
      {utf16, "config_encoding"},
      {shared, "shared_record"},
      {Result(FileEnd::kReported, CheckStep::kLookup), "lookup_failed"},
      {handle, "odbc_handle"},
      {noRecord, "connect_failed"},
      {recorded(CheckStep::kConnect, "IM002",
                "[unixODBC][Driver Manager]Data source name not found"),
       "data_source_not_found"},
      {recorded(CheckStep::kConnect, "IM003", "Specified driver could not be loaded"),
       "driver_not_loaded"},
      {recorded(CheckStep::kConnect, "01000", "[unixODBC][Driver Manager]Can't open lib 'x.so'"),
       "driver_not_loaded"},
      {recorded(CheckStep::kConnect, "01000", "a driver's own warning"), "connect_failed"},
      {recorded(CheckStep::kConnect, "28P01", "denied"), "login_failed"},
      {recorded(CheckStep::kConnect, "08001", "FATAL:  password authentication failed for user"),
       "login_failed"},
      {recorded(CheckStep::kConnect, "HYT00", "Timeout expired"), "timeout"},
      {recorded(CheckStep::kCount, "HYT01", "Connection timeout expired"), "timeout"},
      {recorded(CheckStep::kCount, "42S02", "no such table"), "count_failed"},
      {Result(FileEnd::kReported, CheckStep::kDone), nullptr},
  };
  for (const auto& c : cases) {
    const char* reason = FailureReason(c.result);
    EXPECT_STREQ(reason != nullptr ? reason : "(none)", c.reason != nullptr ? c.reason : "(none)")
        << c.reason;
    bool listed = reason == nullptr;
    for (std::size_t i = 0; i < kFailureReasonCount; ++i) {
      listed = listed || std::strcmp(kFailureReasons[i], reason) == 0;
    }
    EXPECT_TRUE(listed) << reason;
  }
}

// ---- The formats on two hand-built results: one counted, one refused.

struct Fleet {
  MonitorOptions options = {};
  FileResult results[2];
};

Fleet TwoFiles() {
  Fleet fleet;
  fleet.options.timeWarning = Range("1");
  fleet.options.timeCritical = Range("2");
  fleet.options.clientsCritical = Range("1:", RangeUnit::kCount);
  fleet.options.timeoutSeconds = 10;
  fleet.options.version = "9.8.7";

  FileResult& ok = fleet.results[0];
  ok = Result(FileEnd::kReported, CheckStep::kDone, 0.25);
  ok.path = "a/ok.ini";
  CopyBounded(ok.label, sizeof ok.label, "ok");
  ok.check.status = 100;
  ok.check.statusKnown = true;
  ok.check.clients = 4;
  ok.check.databaseKnown = true;
  CopyBounded(ok.check.database, sizeof ok.check.database, "SALES");
  ok.connectMeasured = true;
  ok.connectSeconds = 0.125;
  ok.queryMeasured = true;
  ok.querySeconds = 0.0625;
  ok.finishedAt = 1700000000.25;

  FileResult& refused = fleet.results[1];
  refused = Result(FileEnd::kReported, CheckStep::kConnect, 0.5);
  refused.path = "b/\"refused\".ini";
  CopyBounded(refused.label, sizeof refused.label, "refused");
  refused.check.status = 99;
  refused.check.statusKnown = true;
  refused.check.connectStep = ConnectStep::kConnect;
  refused.check.databaseKnown = true;
  CopyBounded(refused.check.database, sizeof refused.check.database, "HR");
  refused.check.recordCount = 1;
  CopyBounded(refused.check.firstRecord.sqlState, sizeof refused.check.firstRecord.sqlState,
              "28000");
  refused.check.firstRecord.sqlCode = 1045;
  CopyBounded(refused.check.firstRecord.msg, sizeof refused.check.firstRecord.msg,
              "Access denied | for \"x\"\n");
  refused.connectMeasured = true;
  refused.connectSeconds = 0.5;
  refused.finishedAt = 1700000000.5;
  for (FileResult& result : fleet.results) {
    result.state = EvaluateState(result, fleet.options);
  }
  return fleet;
}

TEST(Formats, PluginOutputOfTwoFiles) {
  const Fleet fleet = TwoFiles();
  TextBuffer out;
  FormatPlugin(out, fleet.results, 2, fleet.options, MonitorState::kCritical);
  EXPECT_STREQ(
      out.data(),
      R"golden(VALKORIS CRITICAL - 2 files: 1 CRITICAL, 1 OK | 'time_ok'=0.250000s;1;2;0 'connect_time_ok'=0.125000s;;;0 'query_time_ok'=0.062500s;;;0 'clients_ok'=4;;1:;0 'time_refused'=0.500000s;1;2;0 'connect_time_refused'=0.500000s;;;0 'query_time_refused'=U;;;0 'clients_refused'=U;;1:;0
OK - a/ok.ini: data source SALES: 4 clients in 0.250 s
CRITICAL - b/"refused".ini: data source HR: connect failed: SQL state 28000, native code 1045: Access denied / for "x"
hint, b/"refused".ini: the server refused the login: check LOGIN and PASS of the file (valkoris-encrypt writes them) and that user on the server; then valkoris-diagnose b/"refused".ini (run as this same account) for the rest
)golden");
}

TEST(Formats, JsonOfTwoFiles) {
  const Fleet fleet = TwoFiles();
  TextBuffer out;
  FormatJson(out, fleet.results, 2, fleet.options);
  EXPECT_STREQ(
      out.data(),
      R"golden({"file":"a/ok.ini","label":"ok","state":"OK","status":100,"step":"done","reason":null,"data_source":"SALES","data_source_hidden":false,"clients":4,"sql_state":null,"native_code":null,"message":null,"seconds":{"total":0.250000,"connect":0.125000,"query":0.062500},"timed_out":false,"signal":null,"text":"data source SALES: 4 clients in 0.250 s","hint":null,"timestamp":1700000000.250}
{"file":"b/\"refused\".ini","label":"refused","state":"CRITICAL","status":99,"step":"connect","reason":"login_failed","data_source":"HR","data_source_hidden":false,"clients":null,"sql_state":"28000","native_code":1045,"message":"Access denied | for \"x\"\n","seconds":{"total":0.500000,"connect":0.500000,"query":null},"timed_out":false,"signal":null,"text":"data source HR: connect failed: SQL state 28000, native code 1045: Access denied / for \"x\"","hint":"the server refused the login: check LOGIN and PASS of the file (valkoris-encrypt writes them) and that user on the server; then valkoris-diagnose b/\"refused\".ini (run as this same account) for the rest","timestamp":1700000000.500}
)golden");
}

TEST(Formats, PrometheusOfTwoFiles) {
  const Fleet fleet = TwoFiles();
  TextBuffer out;
  FormatPrometheus(out, fleet.results, 2, fleet.options);
  EXPECT_STREQ(out.data(),
               R"golden(# HELP valkoris_build_info The version of check_valkoris, always 1.
# TYPE valkoris_build_info gauge
valkoris_build_info{version="9.8.7"} 1
# HELP valkoris_check_info The data source of each file, always 1; data_source is empty when it is not known, may not be shown or is not text.
# TYPE valkoris_check_info gauge
valkoris_check_info{file="a/ok.ini",label="ok",data_source="SALES"} 1
valkoris_check_info{file="b/\"refused\".ini",label="refused",data_source="HR"} 1
# HELP valkoris_check_success 1 when the check connected and counted the clients (the time and client thresholds aside), 0 otherwise.
# TYPE valkoris_check_success gauge
valkoris_check_success{file="a/ok.ini",label="ok"} 1
valkoris_check_success{file="b/\"refused\".ini",label="refused"} 0
# HELP valkoris_check_state State of the check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
# TYPE valkoris_check_state gauge
valkoris_check_state{file="a/ok.ini",label="ok"} 0
valkoris_check_state{file="b/\"refused\".ini",label="refused"} 2
# HELP valkoris_check_failure_info Why a check did not connect and count: its step and a short reason code (the words are in the plug-in and JSON texts), one sample of value 1 for each such file.
# TYPE valkoris_check_failure_info gauge
valkoris_check_failure_info{file="b/\"refused\".ini",label="refused",step="connect",reason="login_failed"} 1
# HELP valkoris_check_duration_seconds Seconds that the whole check took, from its start to its result.
# TYPE valkoris_check_duration_seconds gauge
valkoris_check_duration_seconds{file="a/ok.ini",label="ok"} 0.250000
valkoris_check_duration_seconds{file="b/\"refused\".ini",label="refused"} 0.500000
# HELP valkoris_check_step_duration_seconds Seconds that a step of the check took: connect, and query (the count).
# TYPE valkoris_check_step_duration_seconds gauge
valkoris_check_step_duration_seconds{file="a/ok.ini",label="ok",step="connect"} 0.125000
valkoris_check_step_duration_seconds{file="a/ok.ini",label="ok",step="query"} 0.062500
valkoris_check_step_duration_seconds{file="b/\"refused\".ini",label="refused",step="connect"} 0.500000
# HELP valkoris_clients Rows of the client table RODERADI.KRS112MND.
# TYPE valkoris_clients gauge
valkoris_clients{file="a/ok.ini",label="ok"} 4
# HELP valkoris_status Exit status that valkoris ends with for the same file (none after a timeout or a crash, or where the check did not connect for a reason valkoris does not have).
# TYPE valkoris_status gauge
valkoris_status{file="a/ok.ini",label="ok"} 100
valkoris_status{file="b/\"refused\".ini",label="refused"} 99
# HELP valkoris_check_timestamp_seconds Unix time at which the result of the check was known.
# TYPE valkoris_check_timestamp_seconds gauge
valkoris_check_timestamp_seconds{file="a/ok.ini",label="ok"} 1700000000.250
valkoris_check_timestamp_seconds{file="b/\"refused\".ini",label="refused"} 1700000000.500
)golden");
}

TEST(Formats, CheckmkOfTwoFiles) {
  Fleet fleet = TwoFiles();
  // Checkmk's levels are upper bounds: "~:N" is one, "N:" is none.
  fleet.options.timeCritical = Range("~:2");
  fleet.options.clientsWarning = Range("9", RangeUnit::kCount);
  TextBuffer out;
  FormatCheckmk(out, fleet.results, 2, fleet.options);
  EXPECT_STREQ(
      out.data(),
      R"golden(0 "VALKORIS ok" time=0.250000;1;2|connect_time=0.125000|query_time=0.062500|clients=4;9 data source SALES: 4 clients in 0.250 s
2 "VALKORIS refused" time=0.500000;1;2|connect_time=0.500000 data source HR: connect failed: SQL state 28000, native code 1045: Access denied / for "x"\nhint: the server refused the login: check LOGIN and PASS of the file (valkoris-encrypt writes them) and that user on the server; then valkoris-diagnose b/"refused".ini (run as this same account) for the rest
)golden");
}

}  // namespace
}  // namespace valkoris
