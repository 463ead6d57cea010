#!/usr/bin/env bash
# A cell of two hosts, each a network namespace of the sandbox with its own address,
# installation and daemons: hostb runs dced and secd and keeps a host data entry; from
# hosta, hostb's secd is found in hostb's endpoint map and probed, and hostb's dced
# object is read. The registry is the cell's: a principal loaded on hosta shows on hostb.
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  echo "(the hosts are network namespaces of a sandbox, which needs root: skipped)"
  exit 0
fi
dcesandbox --cell-hosts hosta,hostb -- bash -c '
  set -eu
  show() { echo "\$ $*"; "$@"; }
  echo "this is hosta ($DCEHOST_HOST_ADDRESS); the cell:"
  cat "$DCEHOST_CELL_HOSTS"
  b=$(awk "\$1 == \"hostb\" { print \$4 }" "$DCEHOST_CELL_HOSTS")
  echo "--- each host makes its part of the cell store; the registry goes to the cell'"'"'s part:"
  echo "principal alice 1001" | dcecell create -
  echo "hostdata - motd file unauthenticated \"served by hostb\"" | dcecellhost hostb dcecell create -
  echo "\$ dcecellhost hostb dcecell dump"
  dcecellhost hostb dcecell dump | grep -v "^#"
  dcecellhost hostb "$b/bin/dced" & dcecellhost hostb "$b/bin/secd" &
  wait_for "secd'"'"'s interface on hostb" rpcprobe -h hostb 4c878280-5000-0000-0d00-028714000000,1.0
  show rpcprobe -h hostb 4c878280-5000-0000-0d00-028714000000,1.0
  show rpcprobe "ncadg_ip_udp:hostb[135]"
  echo "--- hosta has no secd of its own:"
  show rpcprobe 4c878280-5000-0000-0d00-028714000000,1.0 || true
  show dcedread hostdata@hosts/hostb
'
