#!/usr/bin/env python3
"""Runs the command examples of the guides and manual pages.

  run_doc_examples.py BUILD TOP
  run_doc_examples.py --extract LANG TOP FILE FOLDER   (the Windows suite's blocks)

Reads the Markdown files named below (fenced blocks) and the manual pages
(the .nf blocks), and runs every block marked as run:
  Markdown     ```sh run [status=N] [input=WORD]   (or console run ...)
  manual page  .\\" run [status=N] [input=WORD]     on the line above .nf
A block whose lines begin with "$ " is a terminal session: each command is
run and its output compared with the lines below it (numbers are free, a
line ending in "..." is a prefix, a last line "..." stands for any rest).
Any other block is a script: every command must succeed (bash -e -o
pipefail), or with status=N (0 included) only its last command's status
counts, which must be N. input=WORD is fed,
with a line feed, to its standard input (else /dev/null).

Every shell-like block that is not run must say so ("not-run" in the info
string, .\\" not run in a page; .\\" output marks a page's block of output):
an unmarked one fails the suite, so no example escapes it.

The blocks run as root in a mount namespace of this run, each on a fresh
overlay of the system folders over the same prepared machine: the build
installed to /usr, the group valkoris and the accounts nagios and monitor,
the demo's SQLite database as the data source MERIDOLAN in /etc/odbc.ini,
a key file in /etc/valkoris and configuration files in /opt/meridolan and
/srv/site-*. Nothing reaches the real system. Ends with 77 (skipped) without
root or mount namespaces.
"""
import glob
import os
import re
import shlex
import subprocess
import sys
import tempfile

SKIP = 77
FOLDERS = ["etc", "opt", "srv", "usr", "var", "run", "root"]
SHELL_LANGS = {"sh", "console", "bash"}
OTHER_SHELL_LANGS = {"bat", "cmd", "powershell"}
# README.md, every document under doc/, and the integrations' checks.
MARKDOWN_GLOBS = ["README.md", "doc/*.md", "tests/docs/*.md"]
PAGES = ["packaging/valkoris.1", "packaging/valkoris-encrypt.1", "packaging/check_valkoris.1",
         "packaging/valkoris-diagnose.1"]
# The installed paths the pages name, as the Debian package configures them.
PAGE_VALUES = {
    "VALKORIS_PLUGIN_DIR": "/usr/lib/nagios/plugins",
    "VALKORIS_VALUE_KEY_FILE": "/etc/valkoris/valuekey",
    "CMAKE_INSTALL_FULL_BINDIR": "/usr/bin",
    "VALKORIS_NAGIOS_CONFIG_DIR": "/etc/nagios-plugins/config",
    "VALKORIS_EXAMPLE_DIR": "/usr/share/doc/valkoris/examples",
    "VALKORIS_DOC_DIR": "/usr/share/doc/valkoris",
}


class Block:
    def __init__(self, where, lang, words, lines):
        self.where = where
        self.lang = lang
        self.words = words
        self.lines = lines
        self.run = "run" in words
        self.not_run = "not-run" in words or "output" in words
        self.status = None
        self.input = None
        self.writes = None
        self.record = None
        for w in words:
            if w.startswith("status="):
                self.status = int(w[len("status="):])
            elif w.startswith("input="):
                self.input = w[len("input="):]
            elif w.startswith("writes="):
                self.writes = w[len("writes="):]
            elif w.startswith("record="):
                self.record = w[len("record="):]

    def session(self):
        return any(line.startswith("$ ") for line in self.lines)


def markdown_blocks(top, name, run_langs=SHELL_LANGS):
    blocks, problems = [], []
    lines = open(os.path.join(top, name), encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^(\s*)```(\S*)(.*)$", lines[i])
        if not m:
            i += 1
            continue
        indent, lang, rest = len(m.group(1)), m.group(2), m.group(3).split()
        start = i + 1
        i += 1
        body = []
        while i < len(lines) and not re.match(r"^\s*```\s*$", lines[i]):
            body.append(lines[i][indent:] if lines[i][:indent].strip() == "" else lines[i])
            i += 1
        i += 1
        where = "%s:%d" % (name, start)
        block = Block(where, lang, rest, body)
        if lang in SHELL_LANGS | OTHER_SHELL_LANGS:
            if not block.run and not block.not_run:
                problems.append(where + ": a %s block says neither run nor not-run" % lang)
            elif lang in run_langs and block.run:
                blocks.append(block)
        elif block.session():
            problems.append(where + ": a terminal session in a block without a language")
    return blocks, problems


def roff_text(line):
    line = re.sub(r"@([A-Z_]+)@", lambda m: PAGE_VALUES.get(m.group(1), m.group(0)), line)
    for escape, text in ((r"\(aq", "'"), (r"\(dq", '"'), (r"\(ga", "`"), (r"\-", "-"),
                         (r"\&", ""), (r"\ ", " "), (r"\e", "\\")):
        line = line.replace(escape, text)
    return line


def page_blocks(top, name):
    blocks, problems = [], []
    lines = open(os.path.join(top, name), encoding="utf-8").read().split("\n")
    for i, line in enumerate(lines):
        if line.strip() != ".nf":
            continue
        j = i - 1
        while j >= 0 and lines[j].strip() in (".RS", ".PP"):
            j -= 1
        mark = lines[j] if j >= 0 else ""
        where = "%s:%d" % (name, i + 1)
        m = re.match(r'^\.\\"\s+(run|not run|output)\b(.*)$', mark)
        if not m:
            problems.append(where + ': a .nf block without .\\" run, .\\" not run or .\\" output above it')
            continue
        if m.group(1) != "run":
            continue
        body = []
        k = i + 1
        while k < len(lines) and lines[k].strip() != ".fi":
            body.append(roff_text(lines[k]))
            k += 1
        blocks.append(Block(where, "sh", ["run"] + m.group(2).split(), body))
    return blocks, problems


SETUP = r"""
set -euo pipefail
build=$1
cmake --install "$build" --prefix /usr > /dev/null
# The installed files name the build's configured places.
bindir=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")/bin
mkdir -p "$bindir"
for program in valkoris valkoris-encrypt check_valkoris valkoris-diagnose; do
  [ -e "$bindir/$program" ] || ln -s /usr/bin/$program "$bindir/$program"
done
arch=$(gcc -print-multiarch)
mkdir -p /usr/lib/$arch/valkoris
cp "$build/sqlite_extension/attach_roderadi.so" /usr/lib/$arch/valkoris/
# The build reads its key from the path it was configured with; there it
# is the package's key file.
key=$(sed -n 's/^VALKORIS_VALUE_KEY_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ "$key" != /etc/valkoris/valuekey ]; then
  mkdir -p "$(dirname "$(dirname "$key")")"
  rm -rf "$(dirname "$key")"
  ln -s /etc/valkoris "$(dirname "$key")"
fi
getent group valkoris > /dev/null || groupadd --system valkoris
for account in nagios monitor; do
  getent passwd $account > /dev/null || useradd --system --no-create-home --home-dir /nonexistent $account
done
chgrp valkoris /etc/valkoris && chmod 0750 /etc/valkoris
(umask 027 && printf '%s\n' VALKORIS-DOC-EXAMPLE-KEY > /etc/valkoris/valuekey)
chgrp valkoris /etc/valkoris/valuekey
mkdir -p /srv/meridolan /opt/meridolan /srv/site-a /srv/site-b /var/lib/prometheus/node-exporter
sqlite3 /srv/meridolan/meridolan.db <<'SQL'
CREATE TABLE KRS112MND (MANDANT INTEGER PRIMARY KEY, NAME TEXT);
INSERT INTO KRS112MND VALUES (10, 'Zentrale'), (20, 'Nord'), (30, 'Sued'), (40, 'West');
SQL
cat >> /etc/odbc.ini <<EOF

[MERIDOLAN]
Driver   = SQLite3
Database = /srv/meridolan/meridolan.db
NoCreat  = 1
Timeout  = 5000
LoadExt  = /usr/lib/$arch/valkoris/attach_roderadi.so
EOF
ini=/opt/meridolan/MERIDOLAN.INI
printf '%s' MERIDOLAN | valkoris-encrypt -r MERIDOLAN 12 DATABASE > $ini
printf '%s' valkoris | valkoris-encrypt -r MERIDOLAN 12 LOGIN >> $ini
printf '%s' change-me | valkoris-encrypt -r MERIDOLAN 12 PASS >> $ini
chgrp valkoris $ini && chmod 0640 $ini
cp -p $ini /srv/site-a/MERIDOLAN.INI
cp -p $ini /srv/site-b/MERIDOLAN.INI
# A file whose data source is no longer configured.
printf '%s' MERIDOLAN_OLD | valkoris-encrypt -r MERIDOLAN 12 DATABASE > /opt/meridolan/OLD.INI
printf '%s' valkoris | valkoris-encrypt -r MERIDOLAN 12 LOGIN >> /opt/meridolan/OLD.INI
printf '%s' change-me | valkoris-encrypt -r MERIDOLAN 12 PASS >> /opt/meridolan/OLD.INI
# Key files the examples copy or name, beside the configuration file.
(umask 077 && cp /etc/valkoris/valuekey /opt/meridolan/key.txt && printf '%s\n' OTHER-KEY > /opt/meridolan/other-key)
usermod -a -G valkoris nagios
usermod -a -G valkoris monitor
# Root needs no sudo; where it is missing, one that runs the command (as
# the account of -u).
if ! command -v sudo > /dev/null; then
  cat > /usr/local/bin/sudo <<'EOF'
#!/bin/sh
if [ "$1" = -u ]; then user=$2; shift 2; exec runuser -u "$user" -- "$@"; fi
exec "$@"
EOF
  chmod 755 /usr/local/bin/sudo
fi
valkoris /opt/meridolan/MERIDOLAN.INI > /dev/null || [ $? -eq 100 ]
"""


def overlay(work, name, lower_tag):
    """Mounts a fresh overlay over each system folder; NAME tells its upper folders apart."""
    cmds = []
    for d in FOLDERS:
        up, wk = os.path.join(work, name, "u-" + d), os.path.join(work, name, "w-" + d)
        os.makedirs(up)
        os.makedirs(wk)
        cmds.append("mount -t overlay %s -o lowerdir=/%s,upperdir=%s,workdir=%s /%s" %
                    (lower_tag, d, up, wk, d))
    return " && ".join(cmds)


def normalize(line):
    return re.sub(r"\d+(\.\d+)?", "#", line.rstrip())


def matches(expected, actual):
    if expected and expected[-1].strip() == "...":
        expected = expected[:-1]
        actual = actual[:len(expected)]
    if len(expected) != len(actual):
        return False
    for e, a in zip(expected, actual):
        e, a = normalize(e), normalize(a)
        if e.endswith("..."):
            if not a.startswith(e[:-3].rstrip()):
                return False
        elif e != a:
            return False
    return True


def run_block(work, n, block):
    folder = os.path.join(work, "block%d" % n)
    os.makedirs(folder)
    mounts = overlay(folder, "layer", "valkoris-doc%d" % n)
    if block.session():
        commands, expected = [], []
        for line in block.lines:
            if line.startswith("$ "):
                commands.append(line[2:])
                expected.append([])
            elif commands:
                expected[-1].append(line)
        script = []
        for i, command in enumerate(commands):
            script.append("{ %s\n} > %s/out%d 2>&1 < /dev/null" % (command, folder, i))
        body = "\n".join(script) + "\n"
        shell = "bash"
    else:
        body = "\n".join(block.lines) + "\n"
        shell = "bash -e -o pipefail" if block.status is None else "bash -o pipefail"
    with open(os.path.join(folder, "block.sh"), "w") as f:
        f.write(body)
    inner = "%s && cd /opt/meridolan && exec %s %s" % (mounts, shell, shlex.quote(os.path.join(folder, "block.sh")))
    stdin = (block.input + "\n").encode() if block.input is not None else b""
    try:
        p = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", inner],
                           input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    except subprocess.TimeoutExpired:
        return False, "no end within 120 s"
    out = p.stdout.decode("utf-8", "replace")
    if block.session():
        for i, command in enumerate(commands):
            got = open(os.path.join(folder, "out%d" % i), encoding="utf-8", errors="replace").read()
            got_lines = got.split("\n")
            if got_lines and got_lines[-1] == "":
                got_lines.pop()
            want = [w for w in expected[i]]
            while want and want[-1] == "":
                want.pop()
            if not matches(want, got_lines):
                return False, "$ %s\nexpected:\n%s\ngot:\n%s" % (command, "\n".join(want), got)
        return True, out
    if p.returncode != (block.status or 0):
        return False, "status %d, expected %d\n%s" % (p.returncode, block.status or 0, out)
    return True, out


def extract(lang, top, name, folder):
    """Writes each run block of LANG in NAME as folder/N.cmd (CR LF) and its
    annotations as folder/N.meta (where, status, input, writes, record; one a
    line)."""
    blocks, problems = markdown_blocks(top, name, {lang})
    for problem in problems:
        print("FAIL: " + problem)
    os.makedirs(folder, exist_ok=True)
    for n, block in enumerate(blocks):
        with open(os.path.join(folder, "%d.cmd" % n), "wb") as f:
            f.write("\r\n".join(block.lines + [""]).encode("utf-8"))
        with open(os.path.join(folder, "%d.meta" % n), "w") as f:
            f.write("%s\n%s\n%s\n%s\n%s\n" % (block.where, block.status or 0, block.input or "",
                                              block.writes or "", block.record or ""))
    return 1 if problems else 0


def main():
    if sys.argv[1] == "--extract":
        return extract(*sys.argv[2:6])
    build, top = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    blocks, problems = [], []
    names = sorted({os.path.relpath(path, top) for pattern in MARKDOWN_GLOBS
                    for path in glob.glob(os.path.join(top, pattern))})
    for name in names:
        b, pr = markdown_blocks(top, name)
        blocks += b
        problems += pr
    for name in PAGES:
        b, pr = page_blocks(top, name)
        blocks += b
        problems += pr
    if os.environ.get("VALKORIS_DOC_NAMESPACE") != "1":
        if os.geteuid() != 0:
            print("SKIP: the examples run as root in a mount namespace")
            return SKIP
        if subprocess.run(["unshare", "--mount", "true"], stderr=subprocess.DEVNULL).returncode != 0:
            print("SKIP: no mount namespace")
            return SKIP
        env = dict(os.environ, VALKORIS_DOC_NAMESPACE="1")
        return subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                               os.path.abspath(__file__), build, top], env=env).returncode
    work = tempfile.mkdtemp(prefix="valkoris-doc.")
    subprocess.run(["mount", "-t", "tmpfs", "valkoris-doc", work], check=True)
    subprocess.run(["sh", "-c", overlay(work, "base", "valkoris-doc")], check=True)
    # The build folder too: cmake --install writes its manifest there, which
    # another test's install may be reading.
    os.makedirs(os.path.join(work, "build-u"))
    os.makedirs(os.path.join(work, "build-w"))
    subprocess.run(["mount", "-t", "overlay", "valkoris-doc", "-o", "lowerdir=%s,upperdir=%s/build-u,workdir=%s/build-w" %
                    (build, work, work), build], check=True)
    env = dict(os.environ)
    for name in ("ODBCINI", "ODBCSYSINI"):
        env.pop(name, None)
    env["PATH"] = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"
    env["VALKORIS_SOURCE"] = top
    os.environ.clear()
    os.environ.update(env)
    setup = subprocess.run(["bash", "-c", SETUP, "setup", build], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
    if setup.returncode != 0:
        print("FAIL: the machine for the examples is set up\n" + setup.stdout.decode("utf-8", "replace"))
        return 1
    for problem in problems:
        print("FAIL: " + problem)
    failed = len(problems)
    for n, block in enumerate(blocks):
        ok, detail = run_block(work, n, block)
        if ok:
            print("PASS: %s" % block.where)
        else:
            failed += 1
            print("FAIL: %s\n%s" % (block.where, "\n".join("  " + l for l in detail.rstrip().split("\n"))))
    print("%d blocks run, %d problems" % (len(blocks), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
