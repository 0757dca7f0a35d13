"""Reads check_valkoris's JSON and Prometheus outputs with real parsers, and
its Checkmk local-check lines with a parser written from Checkmk's
documentation of that format, and compares them with what each run expects.

    check_formats.py MANIFEST
    check_formats.py --checkmk-levels OUTPUT

MANIFEST has one line per run: OUTPUT FORMAT EXPECT, where FORMAT is json
or prometheus and EXPECT a file with one line per configuration file, in
the order given on the command line (FORMAT json, prometheus or checkmk):

    STATE STEP STATUS CLIENTS FILE DSN MESSAGE

STEP with "_" for spaces; STATUS a number or "null"; CLIENTS a number or
"-" (not counted); FILE hexadecimal bytes; DSN hexadecimal bytes, "null"
(not known) or "hidden"; MESSAGE hexadecimal bytes of the failure's
message, or "-" (not compared). Prints a line for each failed check and
ends with "N passed, N failed".

Names must come back byte for byte: a JSON string through Python's
"surrogateescape" (bytes that are not UTF-8 are unpaired surrogates), a
Prometheus label value by undoing its escapes (backslash, \\t, \\n, \\r,
\\xHH), so that two names never share a series.
"""

import json
import math
import re
import sys

from prometheus_client.parser import text_string_to_metric_families

STATE_CODES = {"OK": 0, "WARNING": 1, "CRITICAL": 2, "UNKNOWN": 3}
FAMILIES = ("valkoris_build_info", "valkoris_check_info", "valkoris_check_success", "valkoris_check_state", "valkoris_check_failure_info",
            "valkoris_check_duration_seconds", "valkoris_check_step_duration_seconds",
            "valkoris_clients", "valkoris_status", "valkoris_check_timestamp_seconds")
# The fixed list of the failure's reason codes (Prometheus label, JSON key).
REASONS = {"arguments", "not_started", "config_file", "key_file", "config_encoding",
           "shared_record", "not_text",
           "lookup_failed", "value_too_long", "odbc_handle", "data_source_not_found",
           "driver_not_loaded", "login_failed", "connect_failed", "count_failed", "timeout",
           "crashed", "no_report"}
passed = 0
failed = 0


def check(condition, run, what):
    global passed, failed
    if condition:
        passed += 1
    else:
        failed += 1
        print(f"FAIL: {run}: {what}")
    return condition


def json_bytes(value):
    """The bytes a JSON string stands for."""
    return value.encode("utf-8", "surrogateescape") if isinstance(value, str) else None


LABEL_ESCAPES = {"\\": b"\\", "t": b"\t", "n": b"\n", "r": b"\r"}


def label_bytes(value):
    """The bytes a Prometheus label value stands for, or None when it holds
    a control character or an escape that is not one of ours."""
    out = bytearray()
    i = 0
    while i < len(value):
        c = value[i]
        if ord(c) < 0x20 or 0x7f <= ord(c) < 0xa0:
            return None
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
        elif value[i + 1:i + 2] in LABEL_ESCAPES:
            out += LABEL_ESCAPES[value[i + 1]]
            i += 2
        elif value[i + 1:i + 2] == "x" and len(value[i + 2:i + 4]) == 2:
            out.append(int(value[i + 2:i + 4], 16))
            i += 4
        else:
            return None
    return bytes(out)


def path_label(path):
    """The label check_valkoris gives a file named without one: the path
    without leading "/", "./" and "../" parts, "/" as "_", letters,
    digits, "_", "." and "-" as they are, other bytes as "-XX", its last
    127 characters."""
    while True:
        for lead in (b"/", b"./", b"../"):
            if path.startswith(lead):
                path = path[len(lead):]
                break
        else:
            break
    label = ""
    for byte in reversed(path):
        c = chr(byte)
        part = "_" if c == "/" else c if c.isascii() and (c.isalnum() or c in "_.-") \
            else f"-{byte:02X}"
        if len(label) + len(part) > 127:
            break
        label = part + label
    return label or "file"


def read_expect(path):
    rows = []
    with open(path, encoding="ascii") as f:
        for line in f:
            state, step, status, clients, file, dsn, message = line.split()
            rows.append({
                "state": state,
                "step": step.replace("_", " "),
                "status": None if status == "null" else int(status),
                "clients": None if clients == "-" else int(clients),
                "file": bytes.fromhex(file),
                "dsn": dsn,
                "message": None if message == "-" else bytes.fromhex(message),
                # UNKNOWN without valkoris's status: no check was started,
                # or the lookup stopped it before the connect.
                "not_started": state == "UNKNOWN" and status == "null" and step != "lookup",
            })
    return rows


def reject_constant(name):
    raise ValueError(f"not JSON: {name}")


def output_lines(run, data, rows):
    """The output's lines, one a file: None (and a failed check) when it is
    not UTF-8 or has another number of lines."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        check(False, run, f"not UTF-8: {e}")
        return None
    lines = text.split("\n")
    check(lines[-1] == "", run, "ends with a line feed")
    lines = lines[:-1]
    if not check(len(lines) == len(rows), run, f"{len(rows)} lines, got {len(lines)}"):
        return None
    return lines


def check_json(run, data, rows):
    lines = output_lines(run, data, rows)
    if lines is None:
        return
    for line, want in zip(lines, rows):
        try:
            got = json.loads(line, parse_constant=reject_constant)
        except ValueError as e:
            check(False, run, f"line is not JSON ({e}): {line!r}")
            continue
        where = f"{run} [{want['file']!r}]"
        check(isinstance(got, dict), where, "an object")
        keys = {"file", "label", "state", "status", "step", "reason", "hint", "data_source",
                "data_source_hidden",
                "clients", "sql_state", "native_code", "message", "seconds", "timed_out",
                "signal", "text", "timestamp"}
        if not check(keys <= set(got), where, f"keys {sorted(keys - set(got))} missing"):
            continue
        check(json_bytes(got["file"]) == want["file"], where, f"file {got['file']!r}")
        check(got.get("label") == path_label(want["file"]), where, f"label {got.get('label')!r}")
        check(got["state"] == want["state"], where, f"state {got['state']} != {want['state']}")
        check(got["step"] == want["step"], where, f"step {got['step']!r} != {want['step']!r}")
        if want["step"] == "done":
            check(got["reason"] is None and got["hint"] is None, where,
                  f"no reason and no hint after a success: {got['reason']!r}")
        else:
            check(got["reason"] in REASONS, where, f"reason {got['reason']!r} is a code")
            # Every failure but the arguments' points to its fix and ends
            # with the diagnosis.
            check(got["hint"] is None if got["reason"] == "arguments" else
                  isinstance(got["hint"], str) and got["hint"].endswith(" (run as this same account) for the rest"),
                  where, f"hint {got['hint']!r}")
        check(got["status"] == want["status"], where,
              f"status {got['status']} != {want['status']} (valkoris)")
        check(got["clients"] == want["clients"], where,
              f"clients {got['clients']} != {want['clients']}")
        if want["dsn"] == "hidden":
            check(got["data_source"] is None and got["data_source_hidden"] is True, where,
                  "data source hidden")
        elif want["dsn"] == "null":
            check(got["data_source"] is None and got["data_source_hidden"] is False, where,
                  f"no data source, got {got['data_source']!r}")
        else:
            check(json_bytes(got["data_source"]) == bytes.fromhex(want["dsn"]), where,
                  f"data source {got['data_source']!r}")
        if want["message"] is not None:
            check(json_bytes(got["message"]) == want["message"], where,
                  f"message {got['message']!r}")
        failure = got["step"] in ("connect", "count") and got["state"] != "OK"
        diag = (got["sql_state"], got["native_code"], got["message"])
        check(all(v is None for v in diag) or (failure and isinstance(got["sql_state"], str)
                                               and isinstance(got["native_code"], int)
                                               and isinstance(got["message"], str)),
              where, f"diagnostic fields {diag}")
        seconds = got["seconds"]
        check(isinstance(seconds, dict) and set(seconds) == {"total", "connect", "query"},
              where, "seconds of total, connect, query")
        if want["not_started"]:
            check(seconds.get("total") is None, where, "no time: no check started")
        else:
            check(isinstance(seconds.get("total"), float) and seconds["total"] >= 0, where,
                  "total seconds measured")
        for step in ("connect", "query"):
            value = seconds.get(step)
            check(value is None or (isinstance(value, float) and value >= 0), where,
                  f"{step} seconds {value!r}")
        if got["state"] == "OK":
            check(seconds["connect"] is not None and seconds["query"] is not None, where,
                  "an OK check measured connect and query")
        check((got["status"] is None) == (got["timed_out"] or got["signal"] is not None
                                          or want["not_started"] or want["step"] == "lookup"),
              where, "status null exactly after a timeout, a crash, no start or a stop")
        check(isinstance(got["text"], str) and "\n" not in got["text"], where, "one-line text")
        check(isinstance(got["timestamp"], float) and got["timestamp"] > 1e9, where,
              "Unix timestamp")


def check_prometheus(run, data, rows):
    try:
        text = data.decode("utf-8")
        families = list(text_string_to_metric_families(text))
    except Exception as e:  # the parser's errors are plain exceptions
        check(False, run, f"the Prometheus parser refuses the text: {e!r}")
        return
    names = [f.name for f in families]
    check(sorted(names) == sorted(FAMILIES), run, f"families {names}")
    check(len(set(names)) == len(names), run, "each family once")
    by_name = {}
    for family in families:
        check(family.type == "gauge", run, f"{family.name} is a gauge ({family.type})")
        check(bool(family.documentation), run, f"{family.name} has HELP")
        by_name[family.name] = family
        seen = set()
        for sample in family.samples:
            key = (sample.name, tuple(sorted(sample.labels.items())))
            check(key not in seen, run, f"sample {key} once")
            seen.add(key)
            check(math.isfinite(sample.value), run, f"{key} is a number")

    build = by_name.get("valkoris_build_info")
    check(build is not None and len(build.samples) == 1
          and set(build.samples[0].labels) == {"version"}
          and re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", build.samples[0].labels["version"])
          and build.samples[0].value == 1, run, "one build_info with the version")

    def samples(name, file, **labels):
        family = by_name.get(name)
        if family is None:
            return []
        return [s for s in family.samples if label_bytes(s.labels.get("file", "")) == file
                and all(s.labels.get(k) == v for k, v in labels.items())]

    for want in rows:
        where = f"{run} [{want['file']!r}]"
        success = samples("valkoris_check_success", want["file"])
        if not check(len(success) == 1, where, "one success sample"):
            continue
        labels = success[0].labels
        check(labels.get("label") == path_label(want["file"]), where,
              f"label {labels.get('label')!r}")
        # Every series of the file has its file and label, and only the
        # labels its metric defines besides them.
        check(set(labels) == {"file", "label"}, where, f"labels {sorted(labels)}")
        extra = {"valkoris_check_info": {"data_source"},
                 "valkoris_check_failure_info": {"step", "reason"},
                 "valkoris_check_step_duration_seconds": {"step"}}
        for name in FAMILIES[1:]:
            for sample in samples(name, want["file"]):
                check(set(sample.labels) == {"file", "label"} | extra.get(name, set())
                      and sample.labels["label"] == labels["label"], where,
                      f"{name} labels {sorted(sample.labels)}")
        info = samples("valkoris_check_info", want["file"])
        if check(len(info) == 1 and info[0].value == 1, where, "one info sample"):
            source = label_bytes(info[0].labels.get("data_source", "-"))
            if want["dsn"] in ("hidden", "null"):
                check(source == b"", where, f"empty data_source, got {source!r}")
            else:
                check(source == bytes.fromhex(want["dsn"]), where, f"data_source {source!r}")
        reached = want["step"] == "done"
        check(success[0].value == (1 if reached else 0), where,
              f"success {success[0].value}, step {want['step']}")
        state = samples("valkoris_check_state", want["file"])
        check(len(state) == 1 and state[0].value == STATE_CODES[want["state"]], where,
              f"state sample {[s.value for s in state]}")
        status = samples("valkoris_status", want["file"])
        if want["status"] is None:
            check(status == [], where, "no valkoris status after a timeout, a crash or a stop")
        else:
            check(len(status) == 1 and status[0].value == want["status"], where,
                  f"valkoris status {[s.value for s in status]} != {want['status']}")
        clients = samples("valkoris_clients", want["file"])
        if want["clients"] is None:
            check(clients == [], where, "no client count")
        else:
            check(len(clients) == 1 and clients[0].value == want["clients"], where,
                  f"clients {[s.value for s in clients]}")
        total = samples("valkoris_check_duration_seconds", want["file"])
        if want["not_started"]:
            check(total == [], where, "no duration: no check started")
        else:
            check(len(total) == 1 and total[0].value >= 0 and "step" not in total[0].labels,
                  where, "one whole duration")
        if reached:
            for step in ("connect", "query"):
                check(len(samples("valkoris_check_step_duration_seconds", want["file"],
                                  step=step)) == 1, where, f"{step} duration")
        check(all(s.labels.get("step") in ("connect", "query")
                  for s in samples("valkoris_check_step_duration_seconds", want["file"])),
              where, "step durations of connect and query only")
        failure = samples("valkoris_check_failure_info", want["file"])
        if reached:
            check(failure == [], where, "no failure info after a success")
        else:
            check(len(failure) == 1 and failure[0].value == 1
                  and failure[0].labels.get("step") == want["step"]
                  and failure[0].labels.get("reason") in REASONS, where,
                  f"one failure info of step {want['step']!r} with a reason code: {failure}")
        stamp = samples("valkoris_check_timestamp_seconds", want["file"])
        check(len(stamp) == 1 and stamp[0].value > 1e9, where, "timestamp")


# A local check's line as Checkmk's agent documentation gives it: four parts
# with one blank between them: the state (0 OK, 1 WARN, 2 CRIT, 3 UNKNOWN,
# or P for a state computed from the metrics), the service name (in double
# quotes when it holds blanks), the metrics ("-" for none, else
# name=value;warn;crit;min;max joined by "|", the levels optional) and the
# status detail, the rest of the line.
LOCAL_LINE = re.compile(r'^([0-3P]) ("[^"]+"|[^ "]+) (\S+) (.+)$')
METRIC = re.compile(r'^([A-Za-z0-9_]+)=(-?[0-9.]+)((?:;[0-9.:~@-]*){0,4})$')


def parse_local_line(line):
    """(state, service, {metric: [value, warn, crit]}, detail), or None
    when the line is not one Checkmk reads."""
    match = LOCAL_LINE.match(line)
    if match is None:
        return None
    state, service, metrics, detail = match.groups()
    parsed = {}
    if metrics != "-":
        for part in metrics.split("|"):
            metric = METRIC.match(part)
            if metric is None or metric.group(1) in parsed:
                return None
            levels = metric.group(3).split(";")[1:] + ["", ""]
            try:
                parsed[metric.group(1)] = [float(metric.group(2))] + \
                    [float(level) if level else None for level in levels[:2]]
            except ValueError:
                return None
    return state, service.strip('"'), parsed, detail


def check_checkmk(run, data, rows):
    lines = output_lines(run, data, rows)
    if lines is None:
        return
    services = set()
    for line, want in zip(lines, rows):
        where = f"{run} [{want['file']!r}]"
        got = parse_local_line(line)
        if not check(got is not None, where, f"a local-check line: {line!r}"):
            continue
        state, service, metrics, detail = got
        check(state == str(STATE_CODES[want["state"]]), where, f"state {state} for {want['state']}")
        check(service == "VALKORIS " + path_label(want["file"]), where, f"service {service!r}")
        check(service not in services, where, "each service once")
        services.add(service)
        names = set(metrics)
        if want["not_started"]:
            check("time" not in names, where, "no time: no check started")
        else:
            check("time" in names and metrics["time"][0] >= 0, where, f"time measured: {line!r}")
        if want["step"] == "done":
            check({"connect_time", "query_time"} <= names, where, "connect and query measured")
        if want["clients"] is None:
            check("clients" not in names, where, "no client count")
        else:
            check(metrics.get("clients", [None])[0] == want["clients"], where,
                  f"clients {metrics.get('clients')}")
        check(names <= {"time", "connect_time", "query_time", "clients"}, where,
              f"metrics {sorted(names)}")
        check(all(v[1] is None and v[2] is None for k, v in metrics.items()
                  if k in ("connect_time", "query_time")), where, "no levels on the step times")


def print_levels(path):
    """For each local-check line of the file: its metrics' levels as
    "name:warn:crit" ("-" for none), or "not a local-check line"."""
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            got = parse_local_line(line)
            if got is None:
                print("not a local-check line")
                continue
            print(" ".join(f"{name}:{fmt_level(v[1])}:{fmt_level(v[2])}"
                           for name, v in got[2].items()))


def fmt_level(level):
    return "-" if level is None else f"{level:g}"


def main():
    if sys.argv[1] == "--checkmk-levels":
        print_levels(sys.argv[2])
        return 0
    with open(sys.argv[1], encoding="utf-8") as manifest:
        for line in manifest:
            output, fmt, expect = line.split()
            checker = {"json": check_json, "prometheus": check_prometheus,
                       "checkmk": check_checkmk}.get(fmt)
            if checker is None:
                continue
            with open(output, "rb") as f:
                data = f.read()
            checker(output, data, read_expect(expect))
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
