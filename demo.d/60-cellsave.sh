#!/usr/bin/env bash
# cellsave backs up and restores the installation's DCE data by component. Its file lists
# are fixed host paths (/opt/dcelocal, /krb5, /opt/dce/tcl), so the piece runs it where
# those paths are private (tests/backup/fixed_root.sh: root and unshare needed).
set -euo pipefail
cellsave=$DCELOCAL/bin/cellsave
"$cellsave" help || true
if [ "$(id -u)" != 0 ] || ! unshare --mount --pid --fork true 2>/dev/null; then
  echo "(backup and restore shown only as root, where /opt/dcelocal can be made private)"
  exit 0
fi
work=$(mktemp -d /tmp/cellsave-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
bash "$DCEHOST_TOP/tests/backup/fixed_root.sh" -- bash -euo pipefail -c '
  cellsave=$1 work=$2
  D=/opt/dcelocal
  mkdir -p $D/etc $D/var/dced $D/var/security /krb5
  echo "cellname /.../demo.cell" > $D/etc/dce_cf.db
  echo "dced:rpc 1" > $D/etc/cfg.dat
  echo "/.../demo.cell" > $D/var/dced/cell_name
  echo "master key" > $D/var/security/.mkey; chmod 600 $D/var/security/.mkey
  echo "[libdefaults]" > /krb5/krb.conf
  echo "\$ cellsave dumpmisc -destfile $work/misc.tar"
  "$cellsave" dumpmisc -destfile "$work/misc.tar"
  echo "\$ cellsave dumpsecurity -stdout > $work/security.tar"
  "$cellsave" dumpsecurity -stdout > "$work/security.tar"
  ls -l "$work"
  echo "\$ tar tvf $work/security.tar"
  tar tvf "$work/security.tar"
  echo "\$ cellsave restoremisc -sourcefile $work/misc.tar -destdir $work/restored"
  "$cellsave" restoremisc -sourcefile "$work/misc.tar" -destdir "$work/restored"
  echo "\$ cellsave restoresecurity -stdin -destdir $work/restored < $work/security.tar"
  "$cellsave" restoresecurity -stdin -destdir "$work/restored" < "$work/security.tar"
  diff -r $D/etc "$work/restored$D/etc" && diff -r /krb5 "$work/restored/krb5" && echo "restored trees equal the originals"
' demo "$cellsave" "$work"
