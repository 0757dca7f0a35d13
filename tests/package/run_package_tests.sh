#!/usr/bin/env bash
# The Debian package, built, inspected, installed, used and purged on this
# machine: builds it (packaging/build-deb into BUILD), lints it, checks its
# fields, its build flags and its contents, installs it, checks what it put
# in place and what its maintainer scripts did (the group valkoris, the key
# folder's statoverride, an administrator's own record kept on upgrade, the
# Nagios command definition as a conffile), runs the monitoring recipes in
# real engines (tests/engines/run_engines.sh), removes and purges it, checks
# what stays and what the purge removes (the example timer's output file),
# and installs it once more over the group the purge kept, given a member,
# which the installation names. Prints PASS or FAIL for each check and the time each part took;
# ends non-zero on any failure.
#   run_package_tests.sh BUILD
#
# Needs root or sudo (dpkg) and the build and package groups of
# scripts/install-deps; scripts/check-package installs those and runs it.
# Not a CTest test for that reason: it changes the running system (dpkg's
# database, a system group, /etc), so two runs at once, or a run beside an
# installed valkoris package, would break each other. The package never
# stays: it is purged on every way out, and so are the key file and the
# group it makes, which is why the check refuses to start where a valkoris
# package, an /etc/valkoris folder, a group valkoris or the example timer's
# output file exists already.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
TOP=$(cd "$HERE/../.." && pwd)
. "$HERE/../lib/testlib.sh"
BUILD=$(realpath -m "${1:?usage: run_package_tests.sh BUILD}")
sudo=
[ "$(id -u)" -ne 0 ] && sudo=sudo
KEYDIR=/etc/valkoris
NAGIOS_CFG=/etc/nagios-plugins/config/valkoris.cfg
PROM=/var/lib/prometheus/node-exporter/valkoris.prom
# The template timers' file of one configuration file.
TEMPLATE_PROM=/var/lib/prometheus/node-exporter/valkoris-opt-meridolan-MERIDOLAN.INI.prom

# Stops at once: what follows needs this step.
fatal() {
  tl_fail "$@"
  tl_finish
  exit 1
}
installed() { dpkg-query -W -f='${Status}' valkoris 2> /dev/null | grep -qv 'not-installed'; }

# --- The machine as found ----------------------------------------------------
installed && fatal "no valkoris package before the check" "$(dpkg-query -W -f='${Status}' valkoris)"
for path in "$KEYDIR" "$PROM" "$TEMPLATE_PROM"; do
  [ -e "$path" ] && fatal "no $path before the check" "it exists; it would not be left as found"
done
getent group valkoris > /dev/null && fatal "no group valkoris before the check" "it exists; it would not be left as found"
tl_need dpkg-deb dpkg-architecture dpkg-parsechangelog lintian readelf nm man openssl "$(dirname "$PROM")" ||
  fatal "the build and package groups of scripts/install-deps are installed"

tl_workdir valkoris-check-package
made_key_dir=no
made_prom=no
cleanup() {
  if installed; then
    $sudo dpkg -P valkoris > /dev/null 2>&1 || echo "could not purge valkoris: run dpkg -P valkoris"
  fi
  [ "$made_prom" = yes ] && $sudo rm -f "$PROM" "$TEMPLATE_PROM"
  # What the purge keeps on purpose: the key file, its folder and the group.
  if [ "$made_key_dir" = yes ]; then
    $sudo rm -rf "$KEYDIR"
    if getent group valkoris > /dev/null; then
      $sudo delgroup --system valkoris > /dev/null 2>&1 || echo "could not remove the group valkoris"
    fi
  fi
}
tl_at_exit cleanup

# --- Build the package ---------------------------------------------------------
deb=$("$TOP/packaging/build-deb" "$BUILD" | tail -n 1) || fatal "packaging/build-deb $BUILD"
[ -f "$deb" ] || fatal "packaging/build-deb made a .deb file" "'$deb'"
tl_ok "packaging/build-deb made $(basename "$deb")"
key_path=$(sed -n 's/^VALKORIS_VALUE_KEY_FILE:FILEPATH=//p' "$BUILD/CMakeCache.txt")
if [ "$key_path" = $KEYDIR/valuekey ]; then
  tl_ok "the package build reads its key from $KEYDIR/valuekey"
else
  tl_fail "the package build reads its key from $KEYDIR/valuekey" "it is '$key_path'"
fi
if [ -e $KEYDIR ] || [ -e $NAGIOS_CFG ]; then
  tl_fail "packaging wrote nothing outside the build folder" "$(ls -d $KEYDIR $NAGIOS_CFG 2>&1)"
else
  tl_ok "packaging wrote nothing outside the build folder"
fi
tl_lap "build"

# --- Lintian -------------------------------------------------------------------
# Not as root, which lintian advises against; from a folder any account reads.
lint=$(mktemp -d "${TMPDIR:-/tmp}/valkoris-lintian.XXXXXX")
chmod 755 "$lint" && cp "$deb" "$lint/" && chmod 644 "$lint/$(basename "$deb")"
as_lintian=
[ "$(id -u)" -eq 0 ] && as_lintian="runuser -u nobody --"
(cd "$lint" && $as_lintian lintian -I --fail-on error,warning "$(basename "$deb")") > lintian.txt 2>&1
status=$?
rm -rf "$lint"
sed 's/^/  lintian: /' lintian.txt
if [ "$status" -eq 0 ] && ! grep -qE '^[EW]: ' lintian.txt; then
  tl_ok "lintian reports no error and no warning ($(grep -c '^I: ' lintian.txt) informational tags)"
else
  tl_fail "lintian reports no error and no warning" "status $status"
fi
tl_lap "lintian"

# --- The package's fields ------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
listed() { # listed FIELD PACKAGE: the field names PACKAGE
  field "$1" | tr ',' '\n' | grep -q "^ *$2\\b"
}
if [ "$(field Package)" = valkoris ]; then
  tl_ok "package name valkoris"
else
  tl_fail "package name valkoris" "$(field Package)"
fi
changelog_version=$(dpkg-parsechangelog -l "$TOP/packaging/changelog" -S Version)
if [ "$(field Version)" = "$changelog_version" ]; then
  tl_ok "version $(field Version), the changelog's first entry"
else
  tl_fail "the version is the changelog's first entry" "$(field Version) against $changelog_version"
fi
if listed Depends libodbc2 && listed Depends adduser; then
  tl_ok "depends on libodbc2 and adduser: $(field Depends)"
else
  tl_fail "depends on libodbc2 and adduser" "Depends: $(field Depends)"
fi
if [ "$(field Recommends)" = odbcinst ] &&
  [ "$(field Suggests)" = "unixodbc, odbc-postgresql, odbc-mariadb, libsqliteodbc" ]; then
  tl_ok "recommends odbcinst, suggests unixodbc and the three drivers"
else
  tl_fail "recommends odbcinst, suggests unixodbc and the drivers" \
    "Recommends: $(field Recommends); Suggests: $(field Suggests)"
fi
if [ -n "$(field Maintainer)" ]; then
  tl_ok "maintainer: $(field Maintainer)"
else
  tl_fail "the package names a maintainer"
fi

# --- The programs as built -----------------------------------------------------
# What dpkg-buildflags' hardening and a dh_strip-like strip leave in the
# files: position-independent programs, immediate binding, read-only
# relocations, the stack protector, fortified calls, no symbol table and no
# .comment section.
dpkg-deb -x "$deb" root
elf_files=()
while IFS= read -r f; do
  elf_files+=("$f")
done < <(cd root && find usr -type f \( -path 'usr/bin/*' -o -name '*.so' \) | sort)
# Each tool's output is read whole first: under pipefail, grep -q ending a
# pipe early would fail the tool that still writes into it.
for f in "${elf_files[@]}"; do
  file=root/$f
  dynamic=$(readelf -d "$file")
  symbols=$(nm -D "$file")
  problems=()
  grep -q 'FLAGS.*\bNOW\b' <<< "$dynamic" || problems+=("no bindnow")
  grep -q GNU_RELRO <<< "$(readelf -lW "$file")" || problems+=("no relro")
  grep -q '__stack_chk_fail' <<< "$symbols" || problems+=("no stack protector")
  grep -qE '\] \.comment|\] \.symtab' <<< "$(readelf -SW "$file")" && problems+=("not stripped of .comment/.symtab")
  case $f in
    *.so)
      grep -q 'NEEDED.*\[libc\.so\.6\]' <<< "$dynamic" || problems+=("does not name libc.so.6")
      ;;
    *)
      grep -q 'Type: *DYN' <<< "$(readelf -h "$file")" || problems+=("not PIE")
      # As lintian judges it: calls that fortify could check, none checked.
      if ! grep -qE '__[a-z]+_chk@' <<< "$symbols" &&
        grep -qE ' U (mem(cpy|move|set)|st[rp]n?(cpy|cat)|v?s?n?printf|fprintf|read|fgets)@' <<< "$symbols"; then
        problems+=("no fortified call")
      fi
      ;;
  esac
  if [ ${#problems[@]} -eq 0 ]; then
    tl_ok "/$f: hardened and stripped"
  else
    tl_fail "/$f: hardened and stripped" "${problems[*]}"
  fi
done

# --- The package's contents ----------------------------------------------------
# Every file and folder, with owner and mode: nothing else (no test
# program, no key file). The library folder is the architecture's.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sort > contents
sed "s|@MULTIARCH@|$multiarch|" << 'EOF' | sort > expected
drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/nagios-plugins/
drwxr-xr-x root/root ./etc/nagios-plugins/config/
-rw-r--r-- root/root ./etc/nagios-plugins/config/valkoris.cfg
drwxr-x--- root/root ./etc/valkoris/
drwxr-xr-x root/root ./lib/
drwxr-xr-x root/root ./lib/systemd/
drwxr-xr-x root/root ./lib/systemd/system/
-rw-r--r-- root/root ./lib/systemd/system/valkoris-textfile@.service
-rw-r--r-- root/root ./lib/systemd/system/valkoris-textfile@.timer
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/check_valkoris
-rwxr-xr-x root/root ./usr/bin/valkoris
-rwxr-xr-x root/root ./usr/bin/valkoris-diagnose
-rwxr-xr-x root/root ./usr/bin/valkoris-encrypt
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/@MULTIARCH@/
drwxr-xr-x root/root ./usr/lib/@MULTIARCH@/valkoris/
-rw-r--r-- root/root ./usr/lib/@MULTIARCH@/valkoris/attach_roderadi.so
drwxr-xr-x root/root ./usr/lib/nagios/
drwxr-xr-x root/root ./usr/lib/nagios/plugins/
lrwxrwxrwx root/root ./usr/lib/nagios/plugins/check_valkoris
drwxr-xr-x root/root ./usr/lib/tmpfiles.d/
-rw-r--r-- root/root ./usr/lib/tmpfiles.d/valkoris.conf
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/bash-completion/
drwxr-xr-x root/root ./usr/share/bash-completion/completions/
-rw-r--r-- root/root ./usr/share/bash-completion/completions/check_valkoris
-rw-r--r-- root/root ./usr/share/bash-completion/completions/valkoris
-rw-r--r-- root/root ./usr/share/bash-completion/completions/valkoris-diagnose
-rw-r--r-- root/root ./usr/share/bash-completion/completions/valkoris-encrypt
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/valkoris/
-rw-r--r-- root/root ./usr/share/doc/valkoris/README
-rw-r--r-- root/root ./usr/share/doc/valkoris/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/valkoris/copyright
drwxr-xr-x root/root ./usr/share/doc/valkoris/examples/
-rw-r--r-- root/root ./usr/share/doc/valkoris/examples/MERIDOLAN.INI.example
-rw-r--r-- root/root ./usr/share/doc/valkoris/examples/container-healthcheck
drwxr-xr-x root/root ./usr/share/doc/valkoris/examples/cron.d/
-rw-r--r-- root/root ./usr/share/doc/valkoris/examples/cron.d/valkoris
drwxr-xr-x root/root ./usr/share/doc/valkoris/examples/icinga2/
-rw-r--r-- root/root ./usr/share/doc/valkoris/examples/icinga2/valkoris.conf
-rw-r--r-- root/root ./usr/share/doc/valkoris/examples/odbc.ini
-rw-r--r-- root/root ./usr/share/doc/valkoris/examples/odbcinst.ini
drwxr-xr-x root/root ./usr/share/doc/valkoris/examples/systemd/
-rw-r--r-- root/root ./usr/share/doc/valkoris/examples/systemd/check-valkoris.service
-rw-r--r-- root/root ./usr/share/doc/valkoris/examples/systemd/check-valkoris.timer
-rw-r--r-- root/root ./usr/share/doc/valkoris/examples/systemd/valkoris-textfile.service
-rw-r--r-- root/root ./usr/share/doc/valkoris/examples/systemd/valkoris-textfile.timer
-rw-r--r-- root/root ./usr/share/doc/valkoris/linux-guide.md
-rw-r--r-- root/root ./usr/share/doc/valkoris/windows-guide.md
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/valkoris
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/check_valkoris.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/valkoris-diagnose.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/valkoris-encrypt.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/valkoris.1.gz
drwxr-xr-x root/root ./usr/share/valkoris/
drwxr-xr-x root/root ./usr/share/valkoris/icinga2/
-rw-r--r-- root/root ./usr/share/valkoris/icinga2/valkoris.conf
drwxr-xr-x root/root ./usr/share/valkoris/prometheus/
-rw-r--r-- root/root ./usr/share/valkoris/prometheus/valkoris.rules.yml
EOF
if diff expected contents > contents.diff; then
  tl_ok "the package holds exactly its $(wc -l < expected) files and folders"
else
  tl_fail "the package holds exactly its files" "$(cat contents.diff)"
fi
if [ "$(dpkg-deb -I "$deb" conffiles)" = $NAGIOS_CFG ] &&
  grep -qxF "    command_line    /usr/lib/nagios/plugins/check_valkoris -f '\$ARG1\$' -t 20 \$ARG2\$" "root$NAGIOS_CFG"; then
  tl_ok "the one conffile is the Nagios command definition, which runs the installed plug-in"
else
  tl_fail "the one conffile is the Nagios command definition" "$(dpkg-deb -I "$deb" conffiles)" "$(grep command_line "root$NAGIOS_CFG")"
fi
if zcat root/usr/share/doc/valkoris/changelog.Debian.gz | cmp -s - "$TOP/packaging/changelog" &&
  head -n 1 root/usr/share/doc/valkoris/copyright |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'; then
  tl_ok "changelog.Debian.gz is the packaging changelog; the copyright file is machine-readable"
else
  tl_fail "changelog.Debian.gz and a machine-readable copyright file"
fi
if grep -qr --exclude='*.gz' '@[A-Z_][A-Z_]*@' root/usr/share/doc/valkoris root/etc; then
  tl_fail "the README and examples name installed paths" "$(grep -lr --exclude='*.gz' '@[A-Z_][A-Z_]*@' root/usr/share/doc/valkoris root/etc)"
else
  tl_ok "the README and examples have no placeholder left"
fi
tl_lap "fields, build flags and contents"

# --- Installed -----------------------------------------------------------------
made_key_dir=yes
$sudo dpkg -i "$deb" > dpkg-i.log 2>&1 || { cat dpkg-i.log; fatal "dpkg -i $(basename "$deb")"; }
tl_ok "dpkg -i installs it"
dpkg -L valkoris > listed

gid=$(getent group valkoris | cut -d: -f3)
if [ -n "$gid" ] && [ "$gid" -lt 1000 ] && ! grep -q '^valkoris:' dpkg-i.log; then
  tl_ok "postinst made the system group valkoris (gid $gid), silently"
else
  tl_fail "postinst made the system group valkoris" "gid '$gid'"
fi
record() { $sudo dpkg-statoverride --list $KEYDIR; }
key_dir_is() { [ "$(stat -c '%a %U %G' $KEYDIR 2>&1)" = "$1" ]; }
if [ "$(record)" = "root valkoris 750 $KEYDIR" ] && key_dir_is '750 root valkoris'; then
  tl_ok "$KEYDIR is root:valkoris 0750, recorded with dpkg-statoverride"
else
  tl_fail "$KEYDIR is root:valkoris 0750, recorded with dpkg-statoverride" \
    "record '$(record)', folder $(stat -c '%a %U %G' $KEYDIR 2>&1)"
fi
if [ -z "$($sudo find $KEYDIR -mindepth 1)" ]; then
  tl_ok "no key file is installed"
else
  tl_fail "no key file is installed" "$($sudo find $KEYDIR -mindepth 1)"
fi

for program in valkoris valkoris-encrypt check_valkoris valkoris-diagnose; do
  if [ "$(command -v "$program")" = "/usr/bin/$program" ]; then
    tl_ok "$program is on PATH as /usr/bin/$program"
  else
    tl_fail "$program is on PATH as /usr/bin/$program" "found '$(command -v "$program")'"
  fi
done
tl_check "the plug-in folder's check_valkoris is the program in /usr/bin" \
  test "$(readlink -f /usr/lib/nagios/plugins/check_valkoris)" = /usr/bin/check_valkoris

valkoris > out.txt 2>&1
status=$?
if [ "$status" -eq 99 ] && grep -q '^Befehlsformat: $' out.txt; then
  tl_ok "valkoris without an argument prints its usage and exits 99"
else
  tl_fail "valkoris without an argument prints its usage and exits 99" "status $status"
fi

example=/usr/share/doc/valkoris/examples/MERIDOLAN.INI.example
# No key file is installed, so the tool names the path it looks at.
valkoris "$example" > out.txt 2>&1
status=$?
want="ERROR: Schluesseldatei nicht lesbar: $KEYDIR/valuekey"
if [ "$status" -eq 97 ] && [ "$(cat out.txt)" = "$want" ]; then
  tl_ok "valkoris looks for its key at $KEYDIR/valuekey and exits 97 without it"
else
  tl_fail "valkoris looks for its key at $KEYDIR/valuekey" "status $status: $(cat out.txt)"
fi
printf 'x' | valkoris-encrypt > out.txt 2>&1
status=$?
if [ "$status" -eq 1 ] && grep -qF $KEYDIR/valuekey out.txt; then
  tl_ok "valkoris-encrypt looks for its key at $KEYDIR/valuekey"
else
  tl_fail "valkoris-encrypt looks for its key at $KEYDIR/valuekey" "status $status: $(cat out.txt)"
fi

# The example's values are those of the demo key, written by the installed
# companion again.
(umask 077 && printf 'VALKORIS-DEMO\n' > demo-key)
{
  printf 'MERIDOLAN' | valkoris-encrypt -k demo-key -r MERIDOLAN 12 DATABASE |
    sed '1s/^12;/EXAMPLE ONLY - values encrypted with the demo key VALKORIS-DEMO, which is no secret;/'
  printf 'valkoris' | valkoris-encrypt -k demo-key -r MERIDOLAN 12 LOGIN
  printf 'change-me' | valkoris-encrypt -k demo-key -r MERIDOLAN 12 PASS
} > example.ini 2> encrypt.err
if cmp -s example.ini "$example"; then
  tl_ok "the example holds DATABASE, LOGIN and PASS encrypted with the demo key, and says so"
else
  tl_fail "the example holds values encrypted with the demo key" "$(diff example.ini "$example")" "$(cat encrypt.err)"
fi

for page in valkoris valkoris-encrypt check_valkoris valkoris-diagnose; do
  found=$(man -w "$page" 2> /dev/null)
  if [ "$found" = "/usr/share/man/man1/$page.1.gz" ]; then
    tl_ok "man -w $page finds $found"
  else
    tl_fail "man -w $page finds /usr/share/man/man1/$page.1.gz" "found '$found'"
  fi
  # The page formats without a warning and has no placeholder left; the
  # pages of the tool and its companion name the installed key path.
  text=$(MANWIDTH=80 man --warnings -P cat "$page" 2> man.err)
  if { [[ $page != valkoris?(-encrypt) ]] || grep -qF $KEYDIR/valuekey <<< "$text"; } &&
    ! grep -q '@[A-Z_]*@' <<< "$text" && [ ! -s man.err ]; then
    tl_ok "man $page formats cleanly and names the installed paths"
  else
    tl_fail "man $page formats cleanly and names the installed paths" "$(head -c 300 man.err)"
  fi
done

# --- Upgrades keep the record ----------------------------------------------------
# Installing again runs the upgrade path: the group and the record stay.
$sudo dpkg -i "$deb" > dpkg-i2.log 2>&1
status=$?
if [ "$status" -eq 0 ] && [ "$(getent group valkoris | cut -d: -f3)" = "$gid" ] &&
  [ "$(record)" = "root valkoris 750 $KEYDIR" ] &&
  ! grep -qiE 'group|statoverride|warning|error' dpkg-i2.log; then
  tl_ok "installing again keeps the group and the record, silently"
else
  tl_fail "installing again keeps the group and the record" "status $status: $(cat dpkg-i2.log)"
fi
# An administrator's own record survives an upgrade.
$sudo dpkg-statoverride --remove $KEYDIR &&
  $sudo dpkg-statoverride --update --add root root 0700 $KEYDIR &&
  $sudo dpkg -i "$deb" > dpkg-i3.log 2>&1
if [ "$(record)" = "root root 700 $KEYDIR" ] && key_dir_is '700 root root'; then
  tl_ok "an upgrade keeps an administrator's own record and the folder's owner and mode"
else
  tl_fail "an upgrade keeps an administrator's own record" "record '$(record)', $(stat -c '%a %U %G' $KEYDIR)"
fi
# Without any record, the next upgrade makes the package's again.
$sudo dpkg-statoverride --remove $KEYDIR && $sudo dpkg -i "$deb" > dpkg-i4.log 2>&1
if [ "$(record)" = "root valkoris 750 $KEYDIR" ] && key_dir_is '750 root valkoris'; then
  tl_ok "an upgrade without a record makes the package's record again"
else
  tl_fail "an upgrade without a record makes the package's record again" "record '$(record)'"
fi

# --- The key file, as the guide makes it --------------------------------------------
$sudo sh -c "umask 027 && openssl rand -hex 36 > $KEYDIR/valuekey && chgrp valkoris $KEYDIR/valuekey"
if [ "$($sudo stat -c '%a %U %G %s' $KEYDIR/valuekey)" = '640 root valkoris 73' ]; then
  tl_ok "the guide's command makes a key file root:valkoris 0640 with 72 characters"
else
  tl_fail "the guide's command makes a key file root:valkoris 0640" "$($sudo stat -c '%a %U %G %s' $KEYDIR/valuekey)"
fi
key_sum=$($sudo sha256sum $KEYDIR/valuekey)
tl_lap "installed: files, group, record, upgrades, key"

# --- The monitoring recipes in real engines ------------------------------------------
$sudo "$TOP/tests/engines/run_engines.sh" > engines.log 2>&1
status=$?
sed 's/^/  engines: /' engines.log
if [ "$status" -eq 0 ]; then
  tl_ok "the engine runs: $(tail -n 1 engines.log)"
else
  tl_fail "the engine runs" "$(tail -n 1 engines.log)"
fi
tl_lap "engine runs"

# --- The example timer's output ------------------------------------------------
# The shipped textfile unit's command, as the timer runs it: the
# configuration file it names does not exist here, which still writes the
# file (with the check's failure).
command=$(sed -n 's/^ExecStart=//p' /usr/share/doc/valkoris/examples/systemd/valkoris-textfile.service)
made_prom=yes
# shellcheck disable=SC2086
$sudo $command > textfile.out 2>&1
if [[ $command == *" -o $PROM" ]] && [ -s "$PROM" ]; then
  tl_ok "the example timer's command writes $PROM"
else
  tl_fail "the example timer's command writes $PROM" "$command" "$(cat textfile.out)"
fi
# The template unit's command, as systemd expands it for the instance of
# /opt/meridolan/MERIDOLAN.INI: a file of its own, named after the instance.
instance=$(systemd-escape --path /opt/meridolan/MERIDOLAN.INI)
command=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/valkoris-textfile@.service)
command=${command//%f//opt/meridolan/MERIDOLAN.INI}
command=${command//%i/$instance}
# shellcheck disable=SC2086
$sudo $command > template.out 2>&1
if [ "/var/lib/prometheus/node-exporter/valkoris-$instance.prom" = "$TEMPLATE_PROM" ] && [ -s "$TEMPLATE_PROM" ]; then
  tl_ok "the template timer's command writes $TEMPLATE_PROM"
else
  tl_fail "the template timer's command writes $TEMPLATE_PROM" "$command" "$(cat template.out)"
fi

# --- Removed -------------------------------------------------------------------
if $sudo dpkg -r valkoris > dpkg-r.log 2>&1; then
  tl_ok "dpkg -r removes it"
else
  tl_fail "dpkg -r removes it" "$(cat dpkg-r.log)"
fi
# Left may only be folders that other packages own as well, the links of a
# merged /usr, the key file's folder and the conffile (dpkg keeps conffiles
# until the purge).
left=()
while IFS= read -r path; do
  [ "$path" = /. ] || [ "$path" = $KEYDIR ] || [ "$path" = $NAGIOS_CFG ] && continue
  if [ -e "$path" ] || [ -L "$path" ]; then
    if [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" > /dev/null 2>&1; then
      continue
    fi
    # /lib of a merged /usr: the system's link to usr/lib, where the units were.
    if [ -L "$path" ] && [ "$(readlink "$path")" = "usr$path" ]; then
      continue
    fi
    left+=("$path")
  fi
done < listed
if [ ${#left[@]} -eq 0 ]; then
  tl_ok "nothing of the $(wc -l < listed) listed paths is left but shared folders"
else
  tl_fail "nothing of the package is left" "${left[*]}"
fi
if [ "$($sudo sha256sum $KEYDIR/valuekey 2>&1)" = "$key_sum" ] && key_dir_is '750 root valkoris' &&
  [ "$(getent group valkoris | cut -d: -f3)" = "$gid" ] &&
  [ "$(record)" = "root valkoris 750 $KEYDIR" ] && [ -f $NAGIOS_CFG ] && [ -s "$PROM" ]; then
  tl_ok "removing keeps the key file, its folder, the group, the record, the conffile and the timer's output"
else
  tl_fail "removing keeps the key file, its folder, the group, the record, the conffile and the timer's output" \
    "record '$(record)', group '$(getent group valkoris)'" "$(ls -l $NAGIOS_CFG "$PROM" 2>&1)"
fi

# --- Purged --------------------------------------------------------------------
if $sudo dpkg -P valkoris > dpkg-p.log 2>&1 && ! installed; then
  tl_ok "dpkg -P purges it; dpkg knows no valkoris package"
else
  tl_fail "dpkg -P purges it" "$(cat dpkg-p.log)"
fi
sed 's/^/  dpkg -P: /' dpkg-p.log
if [ -z "$(record)" ] && grep -q "valkoris: removed the dpkg-statoverride record of $KEYDIR" dpkg-p.log; then
  tl_ok "purging removes the record and says so"
else
  tl_fail "purging removes the record and says so" "record '$(record)'"
fi
if [ "$($sudo sha256sum $KEYDIR/valuekey 2>&1)" = "$key_sum" ] &&
  [ "$(getent group valkoris | cut -d: -f3)" = "$gid" ] &&
  grep -q "valkoris: kept $KEYDIR" dpkg-p.log &&
  grep -q 'valkoris: kept the group valkoris' dpkg-p.log; then
  tl_ok "purging keeps the key file and the group, and names both"
else
  tl_fail "purging keeps the key file and the group, and names both"
fi
if [ ! -e "$PROM" ] && [ ! -e "$TEMPLATE_PROM" ] && [ ! -e $NAGIOS_CFG ] &&
  grep -qx "valkoris: removed $PROM, the example timer's output, so that node_exporter no longer exports it" dpkg-p.log &&
  grep -qx "valkoris: removed $TEMPLATE_PROM, a valkoris-textfile@ timer's output, so that node_exporter no longer exports it" dpkg-p.log; then
  tl_ok "purging removes the conffile and the timers' outputs, and names them"
  made_prom=no
else
  tl_fail "purging removes the conffile and the timers' outputs, and names them" \
    "$(ls -l $NAGIOS_CFG "$PROM" "$TEMPLATE_PROM" 2>&1)"
fi
tl_lap "remove and purge"

# --- Installed over an existing group ----------------------------------------------
# The group the purge kept, now with a member: the first installation uses
# it and names who may read the key file through it.
$sudo gpasswd -a nagios valkoris > /dev/null
$sudo dpkg -i "$deb" > dpkg-i5.log 2>&1
status=$?
sed 's/^/  dpkg -i: /' dpkg-i5.log
if [ "$status" -eq 0 ] && [ "$(getent group valkoris | cut -d: -f3)" = "$gid" ] &&
  [ "$(record)" = "root valkoris 750 $KEYDIR" ] &&
  grep -qx "valkoris: the group valkoris exists already and is used as it is; its members may read the key file in $KEYDIR: nagios" dpkg-i5.log; then
  tl_ok "an installation over an existing group with members uses it and names them"
else
  tl_fail "an installation over an existing group with members uses it and names them" "status $status, group '$(getent group valkoris)'"
fi
$sudo dpkg -P valkoris > /dev/null 2>&1 || tl_fail "dpkg -P purges it once more"
tl_lap "installed over an existing group"

# --- As found ------------------------------------------------------------------------
$sudo rm -r $KEYDIR && $sudo delgroup --system valkoris > /dev/null 2>&1
if [ ! -e $KEYDIR ] && ! getent group valkoris > /dev/null; then
  tl_ok "the guide's commands remove the key folder and the group"
  made_key_dir=no
else
  tl_fail "the guide's commands remove the key folder and the group"
fi
tl_finish
