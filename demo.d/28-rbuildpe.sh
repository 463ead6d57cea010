#!/usr/bin/env bash
# The security site file and the Kerberos configuration rebuilt from the namespace, as
# an administrator runs it after the cell's security servers changed: the groups
# <cell>/sec-v1 (the master) and <cell>/sec (all of them), dced and cdsadv answering on
# this host. In a sandbox, with a krb.conf of its own laid over /krb5.
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  echo "(the daemons run in a sandbox, which needs root: skipped)"
  exit 0
fi
krb=$(mktemp)
trap 'rm -f "$krb"' EXIT
printf "demo.cell old-master.example.com\nother.cell kdc.other.example.com\n" > "$krb"
dcesandbox -d "$DCELOCAL" --host /krb5/krb.conf="$krb" -- env DCEHOST_TIME_SCALE=40 bash -c '
  set -eu
  show() { echo "\$ $*"; "$@"; }
  cd "$DCELOCAL"
  [ -f dce_cf.db ] || printf "cellname /.../demo.cell\nhostname hosts/alpha\n" > dce_cf.db
  for f in cfg.dat cellconf.dat; do [ -f etc/$f ] && cp etc/$f tmp/$f.saved; done
  printf "dced:sec_cl 2\ndced:rpc 2\ncdsadv 2\n" > etc/cfg.dat
  mkdir -p etc/security
  rs=6f264242-b9f8-11c9-ad31-08002b0dc035
  nsedit mkdirectory -path /.:/subsys/dce/sec -recursive >/dev/null 2>&1 || true # may be there
  nsedit mkserverentry -path /.:/subsys/dce/sec/master -protseq tcp -address 127.0.0.1 -ifuuid $rs -ifversion 1.0 >/dev/null 2>&1
  nsedit mkserverentry -path /.:/subsys/dce/sec/replica -protseq udp -address 127.0.0.1 -ifuuid $rs -ifversion 1.0 >/dev/null 2>&1
  nsedit mkgroup -path /.:/sec-v1 -member /.:/subsys/dce/sec/master >/dev/null 2>&1
  nsedit mkgroup -path /.:/sec -member /.:/subsys/dce/sec/master /.:/subsys/dce/sec/replica >/dev/null 2>&1
  "$DCELOCAL/bin/dced" >/dev/null 2>&1 & "$DCELOCAL/bin/cdsadv" >/dev/null 2>&1 &
  wait_for "cdsadv'"'"'s interface" rpcprobe 6c8620b9-c6d3-11ca-bb96-08002b1c8f1f,1.0
  export RBUILDPE_MASTER_FIRST=1
  show cellconf_script rbuildpe | grep -v "^Querying\|^Using\|^Finished\|^Writing\|^(Info\|^Determining\|^0x1131520b"
  echo "--- etc/security/pe_site"
  cat etc/security/pe_site
  echo "--- /krb5/krb.conf"
  cat /krb5/krb.conf
  kill -TERM $(jobs -p); wait || true
  nsedit rmgroup -path /.:/sec >/dev/null 2>&1; nsedit rmgroup -path /.:/sec-v1 >/dev/null 2>&1
  nsedit rmdirectory -path /.:/subsys/dce/sec -recursive >/dev/null 2>&1
  rm -f etc/cfg.dat etc/cellconf.dat etc/security/pe_site etc/security/pe_site.old
  for f in cfg.dat cellconf.dat; do [ -f tmp/$f.saved ] && mv tmp/$f.saved etc/$f; done
  true
'
