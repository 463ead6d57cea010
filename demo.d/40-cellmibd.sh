#!/usr/bin/env bash
# cellmibd's MIB answering SNMP managers: a private snmpd master on a loopback port with
# a unix AgentX socket, the subagent holding the DCE MIB tables and accessors (its
# records filled with made-up values until the status collectors arrive), and the
# net-snmp clients a manager would use.
set -euo pipefail
work="$DCELOCAL/tmp/snmp"
mkdir -p "$work/persist"
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export SNMPCONFPATH="$work" SNMP_PERSISTENT_DIR="$work/persist"
# the master: loopback only; sets only by the "private" community, only in the DCE subtree
cat >"$work/snmpd.conf" <<CONF
agentaddress udp:127.0.0.1:$port
master agentx
agentXSocket $work/agentx.sock
agentXPerms 0600 0700
rocommunity public 127.0.0.1
rwcommunity private 127.0.0.1 .1.3.22.1.7.1
CONF
printf 'agentx-socket %s\nagentx-ping 1\n' "$work/agentx.sock" >"$work/cellmibd.reg"
printf 'mibdirs +%s\nmibs DCE-MIB\n' "$DCELOCAL/share/snmp/mibs" >"$work/snmp.conf"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
/usr/sbin/snmpd -f -C -c "$work/snmpd.conf" -Lf "$work/snmpd.log" -p "$work/snmpd.pid" &
pids+=($!)
for _ in $(seq 50); do [ -S "$work/agentx.sock" ] && break; sleep 0.1; done
"$DCEHOST_BUILD/tests/cellmib_test_agent" "$work/cellmibd.reg" "$work/cellmibd.log" >"$work/agent.out" 2>&1 &
pids=($! "${pids[@]}")
for _ in $(seq 50); do
  snmpget -v2c -c public -t 1 -r 0 "udp:127.0.0.1:$port" DCE-MIB::aManufacturer.0 >/dev/null 2>&1 && break
  sleep 0.1
done

echo "\$ snmpwalk -v2c -c public 127.0.0.1:$port DCE-MIB::dceSubagentGroup"
snmpwalk -v2c -c public "udp:127.0.0.1:$port" DCE-MIB::dceSubagentGroup
echo "\$ snmpwalk -v2c -c public 127.0.0.1:$port DCE-MIB::dceSvrTable"
snmpwalk -v2c -c public "udp:127.0.0.1:$port" DCE-MIB::dceSvrTable
echo "\$ snmpwalk ... 1.3.22.1.7.1 | wc -l    (objects and rows of the whole DCE MIB)"
snmpwalk -v2c -c public "udp:127.0.0.1:$port" .1.3.22.1.7.1 | grep -vc 'No more variables'
echo "\$ snmpset -v2c -c private -Ir 127.0.0.1:$port DCE-MIB::aSubagtHeartbeatInterval.0 i 5"
snmpset -v2c -c private -Ir "udp:127.0.0.1:$port" DCE-MIB::aSubagtHeartbeatInterval.0 i 5 >/dev/null
snmpget -v2c -c public "udp:127.0.0.1:$port" DCE-MIB::aSubagtHeartbeatInterval.0
echo "\$ snmpset ... DCE-MIB::aSubagtHeartbeatInterval.0 i -1    (refused after the check)"
if snmpset -v2c -c private -Ir "udp:127.0.0.1:$port" DCE-MIB::aSubagtHeartbeatInterval.0 i -1; then
  echo "a negative interval was accepted" >&2; exit 1
fi
