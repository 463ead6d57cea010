#!/usr/bin/env bash
# Name service from the cell: nsscelld answers passwd, group and shadow look-ups from the
# registry on 127.0.0.1, and getent and id reach it through the stand-in client module
# libnss_cell.so.2. A sandbox gives them a private /opt/dcelocal and nsswitch.conf, so
# the host's name service is untouched. nsscelld runs with -s (no login of its own: it
# reads the registry unauthenticated; give it KRB5CCNAME of a login to read as that login).
set -euo pipefail
[ -f "$DCELOCAL/dce_cf.db" ] || printf 'cellname /.../demo.cell\nhostname hosts/demohost\n' > "$DCELOCAL/dce_cf.db"
cat > "$DCELOCAL/tmp/nsswitch.conf" <<'CONF'
passwd: cell files
group:  cell files
shadow: cell files
CONF
dcesandbox -d "$DCELOCAL" -- bash -c '
  set -euo pipefail
  chmod 755 "$DCELOCAL"
  mount -t tmpfs none /opt
  mkdir -p /opt/dcelocal
  mount --bind "$DCELOCAL" /opt/dcelocal
  mkdir -p /opt/dcelocal/var/security
  mount --bind "$DCELOCAL/tmp/nsswitch.conf" /etc/nsswitch.conf
  export LD_LIBRARY_PATH="$DCEHOST_BUILD/lib"
  nsscelld -s
  wait_for "nsscelld'"'"'s port file" test -s /opt/dcelocal/var/security/nss_dce.port
  echo "--- nsscelld listens on 127.0.0.1, port file $(od -An -tu2 /opt/dcelocal/var/security/nss_dce.port)"
  echo "\$ getent passwd alice";  getent passwd alice
  echo "\$ getent group staff";   getent group staff
  echo "\$ id alice";             id alice
  echo "\$ getent shadow alice (as root)"; getent shadow alice
  pkill -x nsscelld
'
