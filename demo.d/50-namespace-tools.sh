#!/usr/bin/env bash
# The namespace tools: a small namespace built with nsedit, searched with nsfind, listed
# with nslist and shown with nsshow (with a stand-in secd answering the pinged binding).
set -euo pipefail
run() { echo "\$ $*"; "$@" || echo "(exit status $?)"; }
secd_if=4c878280-5000-0000-0d00-028714000000
run nsedit mkdirectory -path /.:/demo/apps -recursive
run nsedit mkserverentry -path /.:/demo/apps/registry -protseq tcp -address 127.0.0.1 -ifuuid $secd_if -ifversion 1.0
run nsedit mkgroup -path /.:/demo/apps/all -member /.:/demo/apps/registry
run nsedit mkprofile -path /.:/demo/apps/prof -element /.:/demo/apps/all -default -annotation fallback
run nsedit mklink -path /.:/demo/apps -link /.:/demo/current
run nsfind /.:/demo -type bg
run nsfind /.: -pattern 'apps/[a-p]*$'
run nslist -recursive /.:/demo
run nslist -followlink /.:/demo/current
run nsshow /.:/demo/apps/all /.:/demo/apps/prof

# a running registry stand-in (in the sandbox, as it runs under a daemon's name): the
# binding is pinged and its principal shown
dcesandbox -d "$DCELOCAL" -- bash -c '
  set -euo pipefail
  "$DCELOCAL/bin/secd" & secd=$!
  wait_for "secd'"'"'s interface" rpcprobe '"$secd_if"',1.0
  echo "\$ nsshow -long /.:/demo/apps/registry"
  nsshow -long /.:/demo/apps/registry
  kill -TERM $secd
  wait $secd
'
run nsedit rmdirectory -path /.:/demo -recursive
