#!/usr/bin/env bash
# The small configuration commands, each answering one question.
set -euo pipefail
db="$DCELOCAL/dce_cf.db"
printf 'cellname /.../demo.cell\nhostname hosts/demohost\n' > "$db"
show() { echo "\$ $*"; "$@" || echo "(exit $?)"; }

show showcell
show bindaddr 'ncacn_ip_tcp:10.1.2.3[135]'
show bindaddr 'ncacn_ip_tcp:cellhost.example[135]'
show listprotseqs
show env RPC_SUPPORTED_PROTSEQS=ncadg_ip_udp listprotseqs
show errtext 0x16c9a0b5
echo "\$ echo 0x16c9a0b5 | errtext"; echo 0x16c9a0b5 | errtext
touch -d '2000-01-01' "$DCELOCAL/tmp/old-file"
show boottimecmp "$DCELOCAL/tmp/old-file"

echo
echo "--- a group in the namespace that lists a group listing it back, and an entry that is gone:"
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
dcecell add nsdir /.:/demo
for g in servers inner; do
  dcecell add nsobject /.:/demo/$g
  dcecell add nsattr /.:/demo/$g CDS_Class "$(hex RPC_Group)"
  dcecell add nsattr /.:/demo/$g RPC_ClassVersion 0100
done
dcecell add nsattr /.:/demo/servers RPC_Group "$(hex /.../demo.cell/demo/inner)"
dcecell add nsattr /.:/demo/servers RPC_Group "$(hex /.../demo.cell/demo/gone)"
dcecell add nsattr /.:/demo/inner RPC_Group "$(hex /.../demo.cell/demo/servers)"
show bindresolve -n /.:/demo/servers -l 4
show bindresolve -n /.:/demo/gone

echo
echo "--- the host daemon changes the cell name: cfdbfixup cell_name in a directory holding the new value"
work=$(mktemp -d "$DCELOCAL/tmp/fixup.XXXXXX")
printf '# new name\n/.../renamed.cell\n' > "$work/cell_name"
(cd "$work" && show cfdbfixup cell_name)
printf 'alias1\nalias2\n' > "$work/cell_aliases"
(cd "$work" && show cfdbfixup cell_aliases)
echo "--- $db:"; cat "$db"
echo "--- $db.OLD:"; cat "$db.OLD"
rm -rf "$work"
[ "$(showcell)" = "/.../renamed.cell" ]
