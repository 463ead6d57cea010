#!/usr/bin/env bash
# The stand-in cell: created from a fixture with dcecell, stand-in dced and secd started
# in a sandbox (their own process table and loopback, so dced can take port 135),
# probed for listening, dumped, and stopped.
set -euo pipefail
cat > "$DCELOCAL/tmp/cell.fixture" <<'FIXTURE'
# a fault for the demonstration: the third endpoint lookup of a process fails
fault rpc_ep_resolve_binding 3 0x16c9a0d6 0
# dced's configuration of a password-strength server (a UUID is made for it)
srvrconf - pwd_strength /opt/dcelocal/bin/pwd_strengthd /.:/subsys/dce/pwd_mgmt/pwd_strength 0 0 -v
FIXTURE
dcecell create "$DCELOCAL/tmp/cell.fixture"
echo "cell store created: $DCELOCAL/var/dcecell.db"

if [ "$(id -u)" != 0 ]; then
  echo "(the daemons run in a sandbox, which needs root: skipped)"
  exit 0
fi
dcesandbox -d "$DCELOCAL" -- bash -c '
  set -eu
  "$DCELOCAL/bin/dced" & dced=$!
  "$DCELOCAL/bin/secd" & secd=$!
  wait_for "secd'"'"'s interface" rpcprobe 4c878280-5000-0000-0d00-028714000000,1.0
  wait_for "dced on port 135" rpcprobe "ncadg_ip_udp:127.0.0.1[135]"
  echo "--- processes"
  ps -e -o pid,args | grep "$DCELOCAL/bin/" | grep -v grep
  echo "--- dcecell dump"
  dcecell dump
  echo "--- listening probes"
  rpcprobe "ncacn_ip_tcp:127.0.0.1[135]"
  rpcprobe 4c878280-5000-0000-0d00-028714000000,1.0
  kill -STOP $secd
  rpcprobe 4c878280-5000-0000-0d00-028714000000,1.0 || true
  kill -CONT $secd
  kill -TERM $dced $secd
  wait $dced $secd
  echo "--- after SIGTERM"
  dcecell dump
'
