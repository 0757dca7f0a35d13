#ifndef VALKORIS_MONITOR_FORMATS_H
#define VALKORIS_MONITOR_FORMATS_H

#include <cstddef>

#include "common/text_buffer.h"
#include "monitor/file_result.h"
#include "monitor/options.h"

namespace valkoris {

// One line of English on one file's result, without its state word, texts
// from outside as they are (the formats escape them): "data source
// MERIDOLAN: 4 clients in 0.007 s", "data source MERIDOLAN: connect failed:
// SQL state 08001, native code 101: ...".
void DescribeResult(TextBuffer& out, const FileResult& result, const MonitorOptions& options);

// The monitoring plug-in output. One file: "VALKORIS <STATE> - <text> |
// <performance data>". Several: a first line that sums up, with the
// performance data of all files (labels with the suffix _LABEL, the
// file's label), then one line "<STATE> - <file>: <text>"
// for each file; then a line "hint, <file>: ..." for each failed file (one
// file: "hint: ...").
void FormatPlugin(TextBuffer& out, const FileResult* results, std::size_t count,
                  const MonitorOptions& options, MonitorState worst);

// The line "hint: ..." of the plug-in output's long output for a failed
// file: the likely fix of its reason, ending with the diagnosis of the
// file (nothing for a success).
void FormatHintLine(TextBuffer& out, const FileResult& result, const MonitorOptions& options);

// The lines that -v adds to the plug-in output, after its own: once, every
// diagnostic record of each failed connect or count ("connect record 1 of
// 2: SQL state ..."); twice, also each step of each check with its time;
// three times, also odbcEnvironment (lines that each end with a line feed;
// may be null). With several files each line starts with its file.
void FormatVerbose(TextBuffer& out, const FileResult* results, std::size_t count,
                   const MonitorOptions& options, const char* odbcEnvironment);

// One JSON object per file, one a line.
void FormatJson(TextBuffer& out, const FileResult* results, std::size_t count,
                const MonitorOptions& options);

// The Prometheus text exposition format: gauges valkoris_..., each family
// with its HELP and TYPE lines: valkoris_build_info{version}, then for each
// file series labelled by file and label alone (step and reason where the
// metric defines them): valkoris_check_info carries the data source, and a
// file whose check did not connect and count has a sample of
// valkoris_check_failure_info with its reason's code.
void FormatPrometheus(TextBuffer& out, const FileResult* results, std::size_t count,
                      const MonitorOptions& options);

// Checkmk's local checks: one line per file, "<state> "VALKORIS <label>"
// <metrics> <text>", the metrics time, connect_time, query_time (seconds)
// and clients joined by "|" ("-" when none was measured). The state is the
// file's own; a threshold goes into a metric only where Checkmk can read
// it, as an upper bound ("N" or "~:N").
void FormatCheckmk(TextBuffer& out, const FileResult* results, std::size_t count,
                   const MonitorOptions& options);

// An UNKNOWN that no file's result carries (arguments from which no file
// could be read), in JSON or Checkmk's format: one object without "file"
// ({"state":"UNKNOWN","status":null,"text":...}), or one line of the
// service "VALKORIS".
void FormatUnknownWithoutFile(TextBuffer& out, const MonitorOptions& options, const char* text);

}  // namespace valkoris

#endif
