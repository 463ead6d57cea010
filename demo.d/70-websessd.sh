#!/usr/bin/env bash
# The web session manager: websessd_control starts websessd against a stand-in cell;
# two calls for one user reuse one DCE login; the string binding file as the plug-in
# reads it; a SIGTERM purges the logins' credential files. In a sandbox with a private
# installation owned by the run-as user "nobody" (websessd refuses to run as root).
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  echo "(websessd runs in a sandbox, which needs root: skipped)"
  exit 0
fi
# websessd runs as nobody: the installed one, which nobody may reach wherever the checkout is
dcesandbox -- env DCEHOST_TIME_SCALE=100 WEBSESSD="$(command -v websessd)" bash -c '
  set -eu
  printf "cellname /.../demo.cell\nhostname hosts/h1\n" > "$DCELOCAL/dce_cf.db"
  cat > "$DCELOCAL/tmp/web.fixture" <<FIXTURE
principal alice 1001 "Alice Liddell"
group staff 100
org none 12
account alice staff none =wonderland "room 12" /home/alice /bin/sh 0 0 -
FIXTURE
  dcecell create "$DCELOCAL/tmp/web.fixture"
  chown -R nobody "$DCELOCAL/var"
  install -d -o nobody -m 0755 "$DCELOCAL/web"
  bind="$DCELOCAL/web/server.pid.bind.skyholdsm"
  echo "\$ websessd_control $WEBSESSD <binding file> nobody"
  websessd_control "$WEBSESSD" "$bind" nobody < /dev/null > /dev/null &
  control=$!
  wait_for "websessd'"'"'s string binding file" grep -q "^COMPLETE:" "$bind"
  echo "--- the string binding file ($(stat -c %a "$bind")), as the plug-in reads it:"
  cat "$bind"; echo
  echo "--- processes"
  ps -e -o user,pid,ppid,args | grep -E "websessd|USER" | grep -v grep
  echo "--- two calls for alice (the password on standard input):"
  echo wonderland | websess-call "$bind" create alice 2
  echo "--- a wrong password does not reach her login:"
  echo wonderlnd | websess-call "$bind" create alice || true
  echo "--- credential files of the cached login"
  ls "$DCELOCAL/var/security/creds"
  sm=$(cut -d" " -f1 "$bind"_pid)
  echo "\$ kill -TERM $sm   (websessd)"
  kill -TERM "$sm"
  no_creds() { [ -z "$(ls "$DCELOCAL/var/security/creds")" ]; }
  wait_for "the credential files to go" no_creds
  echo "--- credential files after SIGTERM: $(ls "$DCELOCAL/var/security/creds" | wc -l)"
  echo "--- websessd_control starts a new websessd:"
  restarted() { n=$(cut -d" " -f1 "$bind"_pid 2>/dev/null || true); [ -n "$n" ] && [ "$n" != "$sm" ] && grep -q "^COMPLETE:" "$bind"; }
  wait_for "a new websessd'"'"'s string binding file" restarted
  grep "String Binding" "$bind"
  echo wonderland | websess-call "$bind" create alice
  kill -TERM "$control"; wait "$control" || true
  echo "--- after the control program ended: pid file $( [ -e "$bind"_pid ] && echo left || echo removed )"
'
