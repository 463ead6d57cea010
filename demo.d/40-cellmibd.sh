#!/usr/bin/env bash
# cellmibd answering SNMP managers and telling them about changes: a private snmpd
# master on a loopback port with a unix AgentX socket, snmptrapd as the manager's trap
# receiver, stand-in DCE daemons, and cellmibd started as an administrator starts it.
# In a sandbox (its own process table, so only the daemons started here are seen); the
# agent's waits (five minutes before the first poll, a minute at the end) run 100 times
# faster than real.
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  echo "(cellmibd runs as root in a sandbox: skipped)"
  exit 0
fi
dcesandbox -d "$DCELOCAL" --host /usr/bin/printhostip="$DCELOCAL/bin/printhostip" -- \
  env DCEHOST_TIME_SCALE=100 SVC_NOTICE="BINFILE:$DCELOCAL/var/svc/bin.log" bash -c '
set -euo pipefail
work="$DCELOCAL/tmp/snmp"
mkdir -p "$work/persist" "$DCELOCAL/var/svc"
free_port() { python3 -c "import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])"; }
port=$(free_port); trap_port=$(free_port)
export SNMPCONFPATH="$work" SNMP_PERSISTENT_DIR="$work/persist"
# the master: loopback only; sets only by the "private" community, only in the DCE subtree
cat >"$work/snmpd.conf" <<CONF
agentaddress udp:127.0.0.1:$port
master agentx
agentXSocket $work/agentx.sock
agentXPerms 0600 0700
rocommunity public 127.0.0.1
rwcommunity private 127.0.0.1 .1.3.22.1.7.1
trap2sink 127.0.0.1:$trap_port public
CONF
printf "authCommunity log public\n" >"$work/snmptrapd.conf"
printf "mibdirs +%s\nmibs DCE-MIB\n" "$DCELOCAL/share/snmp/mibs" >"$work/snmp.conf"
# the agent: its registration, its settings (trace=1: a trace file, intervals in seconds), the cell
printf "agentx-socket %s\nagentx-ping 1\n" "$work/agentx.sock" >"$DCELOCAL/etc/cellmibd.reg"
printf "routing=binlog\nheartbeat=100\nbinlog=100\ntrace=1\n" >"$DCELOCAL/etc/snmptrap.tbl"
[ -f "$DCELOCAL/dce_cf.db" ] || printf "cellname /.../demo.cell\nhostname hosts/alpha\n" >"$DCELOCAL/dce_cf.db"
# the servers configured for this piece; the installation cfg.dat comes back at the end
[ -f "$DCELOCAL/etc/cfg.dat" ] && cp -p "$DCELOCAL/etc/cfg.dat" "$work/cfg.dat.kept"
printf "dced:sec_cl 2\ncdsd 2\nemsd 2\nsnmp 2\n" >"$DCELOCAL/etc/cfg.dat"

/usr/sbin/snmptrapd -f -Lf "$work/traps.log" -p "$work/snmptrapd.pid" "udp:127.0.0.1:$trap_port" &
/usr/sbin/snmpd -f -C -c "$work/snmpd.conf" -Lf "$work/snmpd.log" -p "$work/snmpd.pid" &
wait_for "the AgentX socket of snmpd" test -S "$work/agentx.sock"
"$DCELOCAL/bin/cdsd" >"$work/cdsd.out" 2>&1 &
cdsd=$!
"$DCELOCAL/bin/emsd" >"$work/emsd.out" 2>&1 &
traps() { grep -o "aEventText.0 = STRING: \"[^\"]*\"" "$work/traps.log" | sed "s/^aEventText.0 = STRING: /  trap: /"; }
wait_trap() { wait_for "the trap \"$1\"" grep -qF "$1" "$work/traps.log"; }

echo "\$ cellmibd        (returns once the daemon runs on its own)"
cellmibd
wait_trap "is ready to receive requests"
echo "\$ snmpwalk -v2c -c public 127.0.0.1:$port DCE-MIB::componentIDGroup"
snmpwalk -v2c -c public "udp:127.0.0.1:$port" DCE-MIB::componentIDGroup
echo "\$ snmpwalk ... DCE-MIB::dceHostInfoGroup"
snmpwalk -v2c -c public "udp:127.0.0.1:$port" DCE-MIB::dceHostInfoGroup
echo "\$ snmpwalk ... DCE-MIB::aDCESvrState"
snmpwalk -v2c -c public "udp:127.0.0.1:$port" DCE-MIB::aDCESvrState

echo "--- cdsd stops; the heartbeat tells the managers"
trace="$DCELOCAL/var/sysmgmt/adm/cellmibd/cellmibd.trace"
# the first poll comes five (scaled) minutes after the start
wait_for "the first poll of cellmibd" grep -q "Set Initial DCE Server Status" "$trace"
kill "$cdsd"; wait "$cdsd" 2>/dev/null || true
wait_trap "The CDS Server status has changed to NOT RUNNING."
echo "--- emsd reports through serviceability (SIGHUP); the message arrives as a trap"
pkill -HUP -x emsd
wait_trap "received a hangup signal."
echo "--- cellmibd ends on SIGTERM"
pkill -TERM -x cellmibd
wait_trap "is no longer receiving requests"
traps
pkill -TERM -x emsd || true
kill %1 %2 2>/dev/null || true
if [ -f "$work/cfg.dat.kept" ]; then mv -f "$work/cfg.dat.kept" "$DCELOCAL/etc/cfg.dat"; else rm -f "$DCELOCAL/etc/cfg.dat"; fi
'
