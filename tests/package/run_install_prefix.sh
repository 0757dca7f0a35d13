#!/usr/bin/env bash
# Installs the build into the work folder with prefixes other than the
# configured one, with cmake --install --prefix and with DESTDIR, and checks
# for each: the installed files and folders are exactly the expected ones,
# the configuration folder is where GNUInstallDirs puts it for that prefix,
# every path in the install manifest lies below the install root, the
# plug-in link resolves to the installed program, the stripped files lost
# their .comment section, and nothing appeared at the configured prefix or
# in /etc.
#   run_install_prefix.sh BUILD CONFIGURED-PREFIX LIBDIR
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../lib/testlib.sh"
BUILD=$1
CONFIGURED=$2
LIBDIR=$3
tl_need cmake readelf || exit 1
tl_workdir valkoris-install
touch marker
cases=0

# The files and folders of an install, relative to the prefix; ETC is the
# configuration folder, relative to the install root.
expected() { # expected PREFIX ETC
  local p=${1#/} e=$2 d u
  # systemd's units: /lib/systemd/system for the prefix /usr, else below it.
  u=${p:+$p/}lib/systemd/system
  [ "$p" = usr ] && u=lib/systemd/system
  {
    printf 'd %s\n' "$e" "$e/valkoris" "$e/nagios-plugins" "$e/nagios-plugins/config"
    printf 'f %s\n' "$u/valkoris-textfile@.service" "$u/valkoris-textfile@.timer"
    d=$u
    while [ "$d" != . ]; do
      echo "d $d"
      d=$(dirname "$d")
    done
    printf 'f %s\n' "$e/nagios-plugins/config/valkoris.cfg"
    sed "s|^\(.\) |\1 ${p:+$p/}|" << EOF2
d bin
f bin/check_valkoris
f bin/valkoris
f bin/valkoris-diagnose
f bin/valkoris-encrypt
d lib
d lib/nagios
d lib/nagios/plugins
l lib/nagios/plugins/check_valkoris
d lib/tmpfiles.d
f lib/tmpfiles.d/valkoris.conf
d $LIBDIR/valkoris
f $LIBDIR/valkoris/attach_roderadi.so
d share
d share/bash-completion
d share/bash-completion/completions
f share/bash-completion/completions/check_valkoris
f share/bash-completion/completions/valkoris
f share/bash-completion/completions/valkoris-diagnose
f share/bash-completion/completions/valkoris-encrypt
d share/doc
d share/doc/valkoris
f share/doc/valkoris/README
f share/doc/valkoris/changelog.Debian.gz
f share/doc/valkoris/copyright
d share/doc/valkoris/examples
f share/doc/valkoris/examples/MERIDOLAN.INI.example
f share/doc/valkoris/examples/container-healthcheck
d share/doc/valkoris/examples/cron.d
f share/doc/valkoris/examples/cron.d/valkoris
d share/doc/valkoris/examples/icinga2
f share/doc/valkoris/examples/icinga2/valkoris.conf
f share/doc/valkoris/examples/odbc.ini
f share/doc/valkoris/examples/odbcinst.ini
d share/doc/valkoris/examples/systemd
f share/doc/valkoris/examples/systemd/check-valkoris.service
f share/doc/valkoris/examples/systemd/check-valkoris.timer
f share/doc/valkoris/examples/systemd/valkoris-textfile.service
f share/doc/valkoris/examples/systemd/valkoris-textfile.timer
f share/doc/valkoris/linux-guide.md
f share/doc/valkoris/windows-guide.md
d share/lintian
d share/lintian/overrides
f share/lintian/overrides/valkoris
d share/man
d share/man/man1
f share/man/man1/check_valkoris.1.gz
f share/man/man1/valkoris-diagnose.1.gz
f share/man/man1/valkoris-encrypt.1.gz
f share/man/man1/valkoris.1.gz
d share/valkoris
d share/valkoris/icinga2
f share/valkoris/icinga2/valkoris.conf
d share/valkoris/prometheus
f share/valkoris/prometheus/valkoris.rules.yml
EOF2
    # The folders above the prefix and the configuration folder.
    d=${p:-.}
    while [ "$d" != . ]; do
      echo "d $d"
      d=$(dirname "$d")
    done
    d=$(dirname "$e")
    while [ "$d" != . ]; do
      echo "d $d"
      d=$(dirname "$d")
    done
  } | sort -u
}

# install NAME ROOT PREFIX ETC [cmake --install arguments]: ROOT is the
# folder everything must land in (the prefix itself, or DESTDIR).
install_case() {
  local name=$1 root=$2 prefix=$3 etc=$4 top log
  shift 4
  log=case$((++cases))
  mkdir -p "$root"
  if [ "$root" = "$prefix" ]; then
    cmake --install "$BUILD" --prefix "$prefix" "$@" > "$log.log" 2>&1
  else
    DESTDIR=$root cmake --install "$BUILD" --prefix "$prefix" "$@" > "$log.log" 2>&1
  fi || { tl_fail "$name: cmake --install" "$(tail -n 5 "$log.log")"; return; }
  top=$prefix
  [ "$root" = "$prefix" ] && top=
  (cd "$root" && find . -mindepth 1 -printf '%y %P\n' | sort) > "$log.found"
  if diff <(expected "$top" "$etc") "$log.found" > "$log.diff"; then
    tl_pass
  else
    tl_fail "$name: the installed files and folders" "$(cat "$log.diff")"
  fi
  # The manifest names every installed file by its path at the prefix
  # (without DESTDIR): each of them is there, below the install root.
  local dest=$root outside
  [ "$root" = "$prefix" ] && dest=
  outside=$(while IFS= read -r path; do
    [[ $dest$path == "$root"/* ]] && { [ -e "$dest$path" ] || [ -L "$dest$path" ]; } || echo "$path"
  done < "$BUILD/install_manifest.txt")
  if [ -s "$BUILD/install_manifest.txt" ] && [ -z "$outside" ]; then
    tl_pass
  else
    tl_fail "$name: every file of the install manifest is below $root" "$outside"
  fi
  if [ "$(stat -c %a "$root/$etc/valkoris")" = 750 ] &&
    [ "$(readlink -f "$root/${top#/}/lib/nagios/plugins/check_valkoris")" = "$(readlink -f "$root/${top#/}/bin/check_valkoris")" ]; then
    tl_pass
  else
    tl_fail "$name: the key folder has mode 0750 and the plug-in link names the installed program" \
      "$(stat -c '%a %n' "$root/$etc/valkoris")" "$(ls -l "$root/${top#/}/lib/nagios/plugins")"
  fi
}

# A prefix of its own; with --strip the strip after cpack's runs on the
# files where they were installed.
p=$TL_DIR/prefix
install_case "--prefix DIR" "$p" "$p" etc --strip
if readelf -SW "$p/bin/check_valkoris" | grep -q '\] \.comment'; then
  tl_fail "--prefix DIR --strip: the installed program has no .comment section"
else
  tl_pass
fi
# The package's prefix and one below /opt, staged in DESTDIR: the
# configuration folder of /usr is /etc, that of /opt/NAME is /etc/opt/NAME.
install_case "DESTDIR, prefix /usr" "$TL_DIR/usr-root" /usr etc
install_case "DESTDIR, prefix /opt/valkoris" "$TL_DIR/opt-root" /opt/valkoris etc/opt/valkoris

# Nothing of it at the configured prefix or in the system's /etc.
appeared=$(find "$CONFIGURED" /etc -newer marker \( -name 'valkoris*' -o -name check_valkoris \
  -o -name attach_roderadi.so -o -path '*/nagios-plugins/config/*' \) 2> /dev/null)
if [ -z "$appeared" ]; then
  tl_pass
else
  tl_fail "nothing was installed at the configured prefix $CONFIGURED or in /etc" "$appeared"
fi
tl_finish
