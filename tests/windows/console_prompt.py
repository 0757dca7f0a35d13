#!/usr/bin/env python3
"""Runs a Windows program under Wine on a new pseudo terminal, which Wine
makes the program's console, and types at its prompt.

  console_prompt.py (type:TEXT | ctrl-c) CMD...
      Waits for "Value: " (10 s), then types TEXT and Enter, or Ctrl+C.
      Prints, one fact a line:
        typed text seen: yes|no     (echoed to the console)
        printed: the first line CMD wrote after its prompt (escapes removed)
        end: status N               (the low byte, as Wine hands it on)
"""
import os
import pty
import re
import select
import sys
import time

ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def read_until(fd, seen, done, seconds):
    end = time.time() + seconds
    while time.time() < end and not done(seen):
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        seen += data
    return seen


def main():
    action, command = sys.argv[1], sys.argv[2:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    seen = read_until(fd, b"", lambda s: b"Value: " in ESCAPES.sub(b"", s), 10)
    prompt_end = len(ESCAPES.sub(b"", seen))
    if action == "ctrl-c":
        os.write(fd, b"\x03")
        typed = b""
    else:
        typed = action[len("type:"):].encode()
        os.write(fd, typed + b"\r")
    seen = read_until(fd, seen, lambda s: False, 5)
    _, status = os.waitpid(pid, 0)
    after = ESCAPES.sub(b"", seen)[prompt_end:].replace(b"\r", b"")
    lines = [line for line in after.split(b"\n") if line]
    print("typed text seen:", "yes" if typed and typed in after else "no")
    print("printed:", lines[0].decode(errors="replace") if lines else "")
    print("end: status", os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1)


main()
