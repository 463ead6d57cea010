#!/usr/bin/env bash
# The listening probes and a few cell queries through libcellconf, as a configuration
# run asks them: which configured daemons answer, which one hangs (its probe ends by its
# time-out), which replica this host is, which directory agent serves it. In a sandbox;
# the waits run forty times faster than real.
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  echo "(the daemons run in a sandbox, which needs root: skipped)"
  exit 0
fi
dcesandbox -d "$DCELOCAL" -- env DCEHOST_TIME_SCALE=40 bash -c '
  set -eu
  show() { echo "\$ $*"; "$@"; }
  cd "$DCELOCAL"
  [ -f dce_cf.db ] || printf "cellname /.../demo.cell\nhostname hosts/alpha\n" > dce_cf.db
  host=$(sed -n "s,^hostname hosts/,,p" dce_cf.db)
  [ -f etc/cfg.dat ] && cp etc/cfg.dat tmp/cfg.dat.saved
  printf "dced:sec_cl 2\ndced:rpc 2\nsecd 2\ncdsd 2\ngdad 2\n" > etc/cfg.dat
  echo 2a5b4c6d-1e2f-4a3b-8c4d-5e6f7a8b9c0d > etc/gda_id
  # this host is the master replica unless the cell has one already (the registry piece
  # makes one)
  added=0
  if ! dcecell dump | grep -q "^replica [^ ]* master "; then
    dcecell add replica /subsys/dce/sec/$host master 4 1700000000 1 127.0.0.1
    added=1
  fi
  "$DCELOCAL/bin/dced" >/dev/null 2>&1 & "$DCELOCAL/bin/secd" >/dev/null 2>&1 &
  "$DCELOCAL/bin/gdad" >/dev/null 2>&1 & gdad=$!
  wait_for "gdad'"'"'s interface" rpcprobe 257df1c9-c6d3-11ca-8554-08002b1c8f1f,1.0
  show cellconf_query components | grep -v "^Querying\|^Using\|^(Info\|^0x1131520b\|^Determining"
  show cellconf_query listening | grep -v "^Querying\|^Using\|^(Info\|^0x1131520b\|^Determining"
  echo "--- gdad stopped (SIGSTOP): its probe ends by its time-out, the others go on"
  kill -STOP $gdad
  show cellconf_query listening | grep -v "^Querying\|^Using\|^(Info\|^0x1131520b\|^Determining"
  kill -CONT $gdad
  show cellconf_query secmaster | grep -v "^Querying\|^Using\|^(Info\|^0x1131520b\|^Determining"
  show cellconf_query port135 | grep -v "^Querying\|^Using\|^(Info\|^0x1131520b\|^Determining"
  kill -TERM $(jobs -p); wait || true
  rm -f etc/cfg.dat etc/gda_id
  [ -f tmp/cfg.dat.saved ] && mv tmp/cfg.dat.saved etc/cfg.dat
  [ $added = 0 ] || dcecell remove replica /subsys/dce/sec/$host
'
