#!/usr/bin/env bash
# The host's current configuration as a configuration command gathers it: the component
# states from cfg.dat, the daemons' arguments from cfgarg.dat, the directory server from
# cdscache.inf and the packages from the package database; written out as a response
# file; then the component status table with the running daemons. In a sandbox.
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  echo "(the daemons run in a sandbox, which needs root: skipped)"
  exit 0
fi
dcesandbox -d "$DCELOCAL" -- env PATH="$DCEHOST_TOP/platform/bin:$PATH" bash -c '
  set -eu
  quiet() { grep -v "^Querying\|^Using\|^(Info\|^0x1131520b\|^Determining\|^Finished\|^Reading\|^Writing"; }
  cd "$DCELOCAL"
  [ -f dce_cf.db ] || printf "cellname /.../demo.cell\nhostname hosts/alpha\n" > dce_cf.db
  saved="etc/cfg.dat etc/cfgarg.dat etc/pkginfo.dat etc/cellconf.dat var/dced/cdscache.inf"
  for f in $saved; do
    if [ -f $f ]; then cp $f $f.saved; fi
  done
  mkdir -p var/dced
  printf "dced:sec_cl 2\ndced:rpc 2\ncdsadv 2\nsnmp 1\n" > etc/cfg.dat
  printf "dced: -t 0 -b\ncdsadv: -p -x\n" > etc/cfgarg.dat
  printf "127.0.0.1 i\n" > var/dced/cdscache.inf
  printf "[QDCEcdmf]\nPKGINST: QDCEcdmf\n[VANTORldapc]\nPKGINST: VANTORldapc\nVERSION: 5.2 REV=2026.12.01\n" > etc/pkginfo.dat
  "$DCELOCAL/bin/dced" >/dev/null 2>&1 &
  wait_for "dced'"'"'s endpoint map" rpcprobe e1af8308-5d1f-11c9-91a4-08002b14a0fa,3.0
  echo "\$ cellconf_gather dump Y        (what the host has configured, as the records hold it)"
  cellconf_gather dump Y 2>&1 | quiet
  echo "\$ rspfile --gather Y current.rsp"
  rm -f tmp/current.rsp
  rspfile --gather Y tmp/current.rsp 2>&1 | quiet
  echo "--- tmp/current.rsp, the first host section:"
  sed -n "/^host/,/^    components/p" tmp/current.rsp
  echo "\$ cellconf_gather display A"
  cellconf_gather display A 2>&1 | quiet
  kill -TERM $(jobs -p); wait || true
  for f in $saved; do
    rm -f $f
    if [ -f $f.saved ]; then mv $f.saved $f; fi
  done
  rm -f tmp/current.rsp tmp/current.rsp.bk1
'
