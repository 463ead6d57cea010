#!/usr/bin/env bash
# A host configured by the previous release, carried over: the installation's check
# (upgradecheck) finds its etc/setup_state, the migration writes this release's
# cellconf.dat, cfg.dat and cfgarg.dat from it, and the component display shows the
# result. In a sandbox with an installation of its own, /etc/default/init and
# /etc/dce_modules being the previous release's.
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  echo "(the migration runs in a sandbox, which needs root: skipped)"
  exit 0
fi
fixtures="$DCEHOST_TOP/config/tests/sandbox/fixtures/migration"
dcesandbox --host "/etc/default/init=$fixtures/init" --host "/etc/dce_modules=$fixtures/dce_modules" -- \
  env PATH="$DCEHOST_TOP/platform/bin:$PATH" FIXTURES="$fixtures" bash -c '
  set -eu
  quiet() { grep -v "^Querying\|^Using\|^(Info\|^0x1131520b\|^Determining\|^Finished\|^Reading\|^Writing"; }
  cd "$DCELOCAL"
  printf "cellname /.../demo.cell\nhostname hosts/alpha\n" > dce_cf.db
  mkdir -p var/dced tcl krb5 saved var/security/rgy_data
  # the host is the security master of the cell: the flag word of its registry (0x1,
  # native byte order) says so, as its security server left it; the display reads it
  printf "\001\000\000\000" > var/security/rgy_data/master.cfg
  cp "$FIXTURES/setup_state" etc/setup_state
  echo "--- etc/setup_state, as the previous release left it:"
  cat etc/setup_state
  echo "\$ MIGSAVE=\$DCELOCAL/saved upgradecheck"
  rc=0; MIGSAVE="$DCELOCAL/saved" upgradecheck || rc=$?
  echo "exit status $rc (0: migration needed and possible)"
  [ "$rc" = 0 ]
  echo "\$ cellconf_script migrate"
  cellconf_script migrate 2>&1 | quiet
  for f in etc/cfg.dat etc/cfgarg.dat etc/protseqs.rpc etc/security/sso_cell; do
    echo "--- $f:"; cat "$f"; echo
  done
  ls etc | grep "\.prev$"
  echo "\$ cellconf_gather display A"
  cellconf_gather display A 2>&1 | quiet
  echo "\$ MIGSAVE=\$DCELOCAL/saved upgradecheck"
  rc=0; MIGSAVE="$DCELOCAL/saved" upgradecheck || rc=$?
  echo "exit status $rc (86: no state of the previous release is left to migrate)"
  [ "$rc" = 86 ]
'
