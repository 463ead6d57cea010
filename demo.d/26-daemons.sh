#!/usr/bin/env bash
# Which DCE daemons run, told from the process listing; starting and stopping one
# stand-in daemon through libcellconf. In a sandbox: its own process table, so only
# the daemons started here are seen. The stop waits run ten times faster than real.
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  echo "(the daemons run in a sandbox, which needs root: skipped)"
  exit 0
fi
dcesandbox -d "$DCELOCAL" -- env DCEHOST_TIME_SCALE=10 bash -c '
  set -eu
  show() { echo "\$ $*"; "$@"; }
  show cellconf_daemons map
  show cellconf_daemons start "$DCELOCAL/bin/dced" "-b"
  show cellconf_daemons start "$DCELOCAL/bin/secd"
  echo "--- processes"
  ps -e -o pid,args | grep "$DCELOCAL/bin/" | grep -v grep
  show cellconf_daemons map
  show cellconf_daemons state /usr/sbin/secd
  show cellconf_daemons stop "$DCELOCAL/bin/secd"
  show cellconf_daemons map
  show cellconf_daemons stop dced
  echo "--- the start commands in the configuration log (every word quoted):"
  grep -F "2>&1 &" "$DCELOCAL/etc/cellconf.log"
'
