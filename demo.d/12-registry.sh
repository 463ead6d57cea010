#!/usr/bin/env bash
# The stand-in registry: users and groups loaded from a fixture with a clear-text
# password, which the store keeps only as a salted hash; the store is owner-only. The
# cell's password policies and its security replicas are records of the same store.
set -euo pipefail
# the fixture holds a clear password: private while it exists, removed once loaded
fixture=$(umask 077 && mktemp "$DCELOCAL/tmp/registry.fixture.XXXXXX")
cat > "$fixture" <<'FIXTURE'
principal alice 1001 "Alice Liddell"
group staff 100
org none 12
member staff alice
account alice staff none =wonderland "room 12" /home/alice /bin/sh 0 0 -
policy - 8 7776000 0 0 2
replica /subsys/dce/sec/h1 master 4 1700000000 42 127.0.0.1
FIXTURE
dcecell load "$fixture"
rm -f "$fixture"
echo "--- registry records as stored (the password only as its hash)"
dcecell dump | grep -E '^(principal|group|org|member|account|policy|replica) '
if dcecell dump | grep -q wonderland; then
  echo "clear-text password found in the store" >&2
  exit 1
fi
echo "--- store mode"
stat -c '%a %n' "$DCELOCAL/var/dcecell.db"
