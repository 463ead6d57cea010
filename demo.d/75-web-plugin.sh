#!/usr/bin/env bash
# Web single sign-on: dcehttpd, the web server host, loads the plug-in libskyhold6 and
# runs as www-data; the plug-in starts websessd; curl asks a protected page (401 with the
# cell's realm, then 200 as alice) and a CGI program "whoami", which the wrapper
# skyhold_addkrb (setuid root at /usr/bin/skyhold_addkrb) runs as the Unix user alice
# holding alice's DCE login. In a sandbox: the installation at /opt/dcelocal, the site at
# /srv/www (the wrapper runs only programs below /srv/www/cgi-bin), a user alice in the
# sandbox's /etc/passwd, and the wrapper at its fixed path exist only there.
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  echo "(the web server host runs in a sandbox, which needs root: skipped)"
  exit 0
fi
work=$(mktemp -d /tmp/webdemo.XXXXXX)
trap 'rm -rf "$work"' EXIT
{ cat /etc/passwd; echo "alice:x:4242:4242:Alice:/nonexistent:/usr/sbin/nologin"; } > "$work/passwd"
{ cat /etc/group; echo "alice:x:4242:"; } > "$work/group"
# the wrapper as the install put it in the system's program directory (staged by the demo)
bindir=$(sed -n 's/^DCEHOST_SYSTEM_BINDIR:PATH=//p' "$DCEHOST_BUILD/CMakeCache.txt")
addkrb="$DCEHOST_SYSTEM_ROOT$bindir/skyhold_addkrb"
[ "$(stat -c %a:%U "$addkrb")" = 4755:root ] || { echo "$addkrb is not setuid root" >&2; exit 1; }
# the server, the plug-in and websessd are the installed ones (INSTALLED: the demo's
# installation, whose libraries the wrapper finds at /opt/dcelocal/lib); the CGI program
# whoami is a test program, run as alice from the build tree, which every user may enter
# in the sandbox
dcesandbox -d /opt/dcelocal --host /opt/dcelocal= --host /etc/passwd="$work/passwd" \
  --host /etc/group="$work/group" --host /usr/bin/skyhold_addkrb="$addkrb" --host /srv/www= \
  --reachable "$DCEHOST_BUILD" -- \
  env DCEHOST_TIME_SCALE=10 BUILD="$DCEHOST_BUILD" INSTALLED="$DCELOCAL" bash -c '
  set -eu
  mkdir -p "$DCELOCAL/lib"
  mount --bind "$INSTALLED/lib" "$DCELOCAL/lib"
  printf "cellname /.../demo.cell\nhostname hosts/h1\n" > "$DCELOCAL/dce_cf.db"
  cat > "$DCELOCAL/tmp/web.fixture" <<FIXTURE
principal alice 1001 "Alice Liddell"
group staff 100
org none 12
account alice staff none =wonderland "room 12" /home/alice /bin/sh 0 0 -
FIXTURE
  dcecell create "$DCELOCAL/tmp/web.fixture" >/dev/null
  chown -R www-data "$DCELOCAL/var"
  web=$DCELOCAL/web site=/srv/www
  install -d -o www-data -m 0755 "$web"
  install -d -m 0755 "$site" "$site/docs" "$site/docs/protected" "$site/cgi-bin"
  echo "<h1>Protected page</h1>" > "$site/docs/protected/index.html"
  install -m 0755 "$BUILD/bin/skyhold-whoami" "$site/cgi-bin/whoami"
  cat > "$web/obj.conf" <<CONF
Init fn="load-modules" shlib="$INSTALLED/lib/libskyhold6.so" funcs="auth_init,dce_authentication,dce_restrict,skyhold_send_cgi,dce_log,skyhold_uri_clean"
Init fn="auth_init" authServer="$INSTALLED/bin/websessd"
AuthTrans fn="basic-auth" userfn="dce_authentication"
NameTrans fn="pfx2dir" from="/cgi-bin" dir="$site/cgi-bin" type="magnus-internal/cgi"
NameTrans fn="document-root" root="$site/docs"
PathCheck fn="skyhold_uri_clean"
PathCheck fn="dce_restrict" auth-path="$site" dceuid="true"
Service type="magnus-internal/cgi" fn="skyhold_send_cgi"
Service method="(GET|HEAD)" fn="send-file"
AddLog fn="dce_log"
CONF
  echo "--- obj.conf"; cat "$web/obj.conf"
  dcehttpd -c "$web/obj.conf" -u www-data -p 0 -f "$web/port" -e "$web/errors" -P "$web/httpd.pid" &
  for i in $(seq 300); do [ -s "$web/port" ] && break; sleep 0.1; done
  url=http://127.0.0.1:$(cat "$web/port")
  echo "--- processes"
  ps -e -o user,pid,ppid,args | grep -E "dcehttpd|websessd|USER" | grep -v grep
  echo "\$ curl -i $url/protected/index.html"
  curl -s -i "$url/protected/index.html" | grep -E "^HTTP|^WWW"
  echo "\$ curl -u alice:... $url/protected/index.html"
  curl -s -u alice:wonderland "$url/protected/index.html"
  echo "\$ curl -u alice:... $url/cgi-bin/whoami"
  curl -s -u alice:wonderland "$url/cgi-bin/whoami" | grep -E "^uid|^principal|KRB5CCNAME|KESTRA"
  echo "--- the credential file named is alice'"'"'s login:"
  cc=$(curl -s -u alice:wonderland "$url/cgi-bin/whoami" | sed -n "s/^env KRB5CCNAME=FILE://p")
  head -1 "$cc"
  kill -TERM "$(cat "$web/httpd.pid")"; wait || true
  echo "--- the server'"'"'s error log"
  cat "$web/errors"
'
