#!/usr/bin/env python3
"""Runs a program in a situation a shell cannot set up reliably, and prints
what happened, one fact a line, for the hardening tests to compare.

  process_helper.py closed-pipe CMD...
      CMD with standard output a pipe whose reader is gone before CMD
      starts, SIGPIPE at its default action; ends with CMD's status
      (128 + N when signal N killed it, 124 after 10 s). Prints nothing.

  process_helper.py prompt (SIGNAL | type:TEXT) CMD...
      CMD on a new pseudo terminal (standard input, output and error). At
      its prompt ("Value: ") the echo state is read with stty -a; then
      SIGNAL is sent, or TEXT and a line feed are typed. Prints:
        echo at the prompt: on|off
        end: signal NAME | status N
        echo afterwards: on|off
        after the prompt: the text CMD wrote after its prompt (CR LF as LF)

  process_helper.py stop-at-prompt SHELL TEXT CMD...
      An interactive SHELL (dash, bash) on a new pseudo terminal that is
      its controlling terminal, with job control, runs CMD. At CMD's prompt
      Ctrl-Z is typed; at the shell's prompt after it, fg; then TEXT and a
      line feed. Prints:
        echo at the prompt: on|off
        echo while stopped: on|off       (what the shell is left with)
        echo after fg: on|off
        typed text seen: yes|no          (echoed back to the terminal)
        printed: the first line CMD printed after the value
        echo afterwards: on|off

  process_helper.py core SIGNAL LOG CMD...
      CMD with the core limit raised to its hard limit. Once the file LOG
      holds a line starting "delay connect" (CMD waits in a connect),
      SIGNAL is sent. Prints:
        end: signal NAME | status N
        core dumped: yes|no          (from the wait status, whatever
                                      core_pattern says)
      With CMD "control", a sleeping process stands in, killed at once: it
      tells whether this system dumps cores at all.
"""

import fcntl
import os
import pty
import re
import resource
import select
import shlex
import signal
import subprocess
import sys
import termios
import time

LIMIT = 10.0


def signal_number(name):
    return getattr(signal, name if name.startswith("SIG") else "SIG" + name)


def describe_end(status):
    if os.WIFSIGNALED(status):
        return "end: signal " + signal.Signals(os.WTERMSIG(status)).name
    return "end: status %d" % os.WEXITSTATUS(status)


def wait_for(pid, seconds):
    """The wait status of pid, or None when it has not ended in time."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return status
        time.sleep(0.02)
    return None


def default_signals():
    # Whatever the test runner ignores, the program starts as from a shell.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGPIPE):
        signal.signal(sig, signal.SIG_DFL)


def closed_pipe(cmd):
    reader, writer = os.pipe()
    os.close(reader)
    child = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=writer,
                             preexec_fn=default_signals)
    os.close(writer)
    try:
        status = child.wait(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        return 124
    return 128 - status if status < 0 else status


def echo_state(tty_fd):
    out = subprocess.run(["stty", "-a"], stdin=tty_fd, capture_output=True, text=True).stdout
    words = re.split(r"[\s;]+", out)
    if "echo" in words:
        return "on"
    if "-echo" in words:
        return "off"
    return "unknown (%s)" % out.strip()


def read_until(master, text, seconds):
    seen = b""
    deadline = time.monotonic() + seconds
    while text not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
    return seen


def prompt(action, cmd):
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[3] |= termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    child = subprocess.Popen(cmd, stdin=slave, stdout=slave, stderr=slave,
                             start_new_session=True, preexec_fn=default_signals)
    lines = []
    seen = read_until(master, b"Value: ", LIMIT)
    if b"Value: " not in seen:
        child.kill()
        child.wait()
        print("no prompt; seen: %r" % seen)
        return 1
    lines.append("echo at the prompt: " + echo_state(slave))
    if action.startswith("type:"):
        os.write(master, action[len("type:"):].encode() + b"\n")
    else:
        os.kill(child.pid, signal_number(action))
    status = wait_for(child.pid, LIMIT)
    if status is None:
        child.kill()
        child.wait()
        lines.append("end: still running after %d s" % LIMIT)
    else:
        child.returncode = 0  # reaped here already
        lines.append(describe_end(status))
    after = seen.split(b"Value: ", 1)[1] + read_until(master, b"\0", 0.3)
    lines.append("echo afterwards: " + echo_state(slave))
    lines.append("after the prompt: " + after.decode(errors="replace").replace("\r\n", "\n"))
    os.close(master)
    os.close(slave)
    print("\n".join(lines), end="")
    return 0


def wait_echo(tty_fd, state, seconds):
    """The echo state once it is state, or what it is after seconds."""
    deadline = time.monotonic() + seconds
    current = echo_state(tty_fd)
    while current != state and time.monotonic() < deadline:
        time.sleep(0.05)
        current = echo_state(tty_fd)
    return current


def stop_at_prompt(shell, text, cmd):
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[3] |= termios.ECHO | termios.ICANON | termios.ISIG
    termios.tcsetattr(slave, termios.TCSANOW, attrs)

    def controlling_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    env = {k: v for k, v in os.environ.items() if k not in ("ENV", "BASH_ENV")}
    env["PS1"] = "shell> "
    args = [shell] + (["--norc", "--noprofile", "--noediting"] if "bash" in shell else []) + ["-i"]
    child = subprocess.Popen(args, stdin=slave, stdout=slave, stderr=slave, env=env,
                             preexec_fn=controlling_terminal)
    lines = []
    try:
        read_until(master, b"shell> ", LIMIT)
        os.write(master, (" ".join(shlex.quote(c) for c in cmd) + "\n").encode())
        seen = read_until(master, b"Value: ", LIMIT)
        if b"Value: " not in seen:
            print("no prompt; seen: %r" % seen)
            return 1
        lines.append("echo at the prompt: " + wait_echo(slave, "off", 1))
        os.write(master, b"\x1a")
        read_until(master, b"shell> ", LIMIT)
        lines.append("echo while stopped: " + wait_echo(slave, "on", 1))
        os.write(master, b"fg\n")
        lines.append("echo after fg: " + wait_echo(slave, "off", 2))
        os.write(master, text.encode() + b"\n")
        after = read_until(master, b"shell> ", LIMIT).decode(errors="replace")
        lines.append("typed text seen: " + ("yes" if text in after else "no"))
        printed = [l for l in after.replace("\r\n", "\n").split("\n")
                   if re.fullmatch(r"[0-9A-F]+", l.strip())]
        lines.append("printed: " + (printed[0].strip() if printed else ""))
        lines.append("echo afterwards: " + echo_state(slave))
        os.write(master, b"exit\n")
        if wait_for(child.pid, LIMIT) is None:
            child.kill()
        child.returncode = 0
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        os.close(master)
        os.close(slave)
    print("\n".join(lines))
    return 0


def core(sig_name, log, cmd):
    soft, hard = resource.getrlimit(resource.RLIMIT_CORE)

    def unlimited_core():
        default_signals()
        resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))

    control = cmd == ["control"]
    child = subprocess.Popen(["sleep", "60"] if control else cmd, stdin=subprocess.DEVNULL,
                             preexec_fn=unlimited_core)
    deadline = time.monotonic() + LIMIT
    while not control:
        try:
            with open(log, encoding="utf-8", errors="replace") as f:
                if any(line.startswith("delay connect") for line in f):
                    break
        except FileNotFoundError:
            pass
        if child.poll() is not None or time.monotonic() > deadline:
            print("the run never waited in its connect (status %s)" % child.poll())
            child.kill()
            return 1
        time.sleep(0.05)
    if control:
        time.sleep(0.2)
    os.kill(child.pid, signal_number(sig_name))
    status = wait_for(child.pid, LIMIT)
    if status is None:
        child.kill()
        child.wait()
        print("end: still running after %d s" % LIMIT)
        return 1
    child.returncode = 0  # reaped here already
    print(describe_end(status))
    print("core dumped: " + ("yes" if os.WCOREDUMP(status) else "no"))
    return 0


def main(argv):
    if len(argv) >= 2 and argv[0] == "closed-pipe":
        return closed_pipe(argv[1:])
    if len(argv) >= 3 and argv[0] == "prompt":
        return prompt(argv[1], argv[2:])
    if len(argv) >= 4 and argv[0] == "stop-at-prompt":
        return stop_at_prompt(argv[1], argv[2], argv[3:])
    if len(argv) >= 4 and argv[0] == "core":
        return core(argv[1], argv[2], argv[3:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
