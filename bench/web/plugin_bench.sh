#!/usr/bin/env bash
# The plug-in's cost per request, measured with wrk against dcehttpd in one run (in a
# sandbox: the server runs as www-data, the wrapper is setuid root at its fixed path):
#   static     a page of a server without the plug-in              (reference)
#   open       the same page with the plug-in's directives, no login needed
#   protected  a page that needs a login (websessd reuses alice's session)
#   cgi-direct a CGI program run directly, no login                (reference for CGI)
#   cgi-login  the same program for alice, through skyhold_addkrb
#   bench/web/plugin_bench.sh [seconds per case (5)] [connections (8)] [threads (4)]
# Prints requests per second, the ratios to the references and the plug-in's added
# time per request. BUILD names the build tree (default build/plain).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$top/build/plain}
seconds=${1:-5}
connections=${2:-8}
threads=${3:-4}
if [ "$(id -u)" != 0 ]; then echo "needs root (a sandbox)" >&2; exit 1; fi
command -v wrk >/dev/null || { echo "needs wrk" >&2; exit 1; }
work=$(mktemp -d /tmp/webbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
{ cat /etc/passwd; echo "alice:x:4242:4242:Alice:/nonexistent:/usr/sbin/nologin"; } > "$work/passwd"
{ cat /etc/group; echo "alice:x:4242:"; } > "$work/group"
install -o root -g root -m 4755 "$build/bin/skyhold_addkrb" "$work/skyhold_addkrb"
"$build/bin/dcesandbox" -d /opt/dcelocal --host /opt/dcelocal= --host /etc/passwd="$work/passwd" \
  --host /etc/group="$work/group" --host /usr/bin/skyhold_addkrb="$work/skyhold_addkrb" \
  --host /srv/www= -- \
  env BUILD="$build" SECONDS_PER="$seconds" CONN="$connections" THREADS="$threads" bash -c '
  set -eu
  export PATH=$BUILD/bin:$PATH
  printf "cellname /.../bench.cell\nhostname hosts/h1\n" > "$DCELOCAL/dce_cf.db"
  printf "principal alice 1001\ngroup staff 100\norg none 12\naccount alice staff none =wonderland \"\" /home/alice /bin/sh 0 0 -\n" > "$DCELOCAL/tmp/f"
  dcecell create "$DCELOCAL/tmp/f" >/dev/null
  chown -R www-data "$DCELOCAL/var"
  # the wrapper runs only programs below its CGI directory, /srv/www/cgi-bin
  web=$DCELOCAL/web site=/srv/www
  install -d -o www-data -m 0755 "$web"
  install -d -m 0755 "$site/docs/open" "$site/docs/protected" "$site/cgi-open" "$site/cgi-bin/login"
  head -c 2048 /dev/zero | tr "\0" x > "$site/docs/open/page.html"
  cp "$site/docs/open/page.html" "$site/docs/protected/page.html"
  printf "#!/bin/sh\nprintf \"Content-type: text/plain\\\\n\\\\nhello\\\\n\"\n" > "$site/cgi-open/hello"
  chmod 755 "$site/cgi-open/hello"; cp -p "$site/cgi-open/hello" "$site/cgi-bin/login/hello"
  common="NameTrans fn=\"pfx2dir\" from=\"/cgi-open\" dir=\"$site/cgi-open\" type=\"magnus-internal/cgi\"
NameTrans fn=\"pfx2dir\" from=\"/cgi-login\" dir=\"$site/cgi-bin/login\" type=\"magnus-internal/cgi\"
NameTrans fn=\"document-root\" root=\"$site/docs\""
  printf "%s\nService type=\"magnus-internal/cgi\" fn=\"send-cgi\"\nService fn=\"send-file\"\n" "$common" > "$web/plain.conf"
  cat > "$web/plugin.conf" <<CONF
Init fn="load-modules" shlib="$BUILD/lib/libskyhold6.so" funcs="auth_init,dce_authentication,dce_restrict,skyhold_send_cgi,dce_log,skyhold_uri_clean"
Init fn="auth_init" authServer="$BUILD/bin/websessd"
AuthTrans fn="basic-auth" userfn="dce_authentication"
$common
PathCheck fn="skyhold_uri_clean"
PathCheck fn="dce_restrict" auth-path="$site/docs/protected"
PathCheck fn="dce_restrict" auth-path="$site/cgi-bin/login" dceuid="true"
Service type="magnus-internal/cgi" fn="skyhold_send_cgi"
Service fn="send-file"
AddLog fn="dce_log"
CONF
  start() { rm -f "$web/port"; dcehttpd -c "$web/$1" -u www-data -t "$THREADS" -p 0 -f "$web/port" -e "$web/errors" -P "$web/httpd.pid" & 
            for i in $(seq 600); do [ -s "$web/port" ] && break; sleep 0.1; done; url=http://127.0.0.1:$(cat "$web/port"); }
  stop() { kill -TERM "$(cat "$web/httpd.pid")"; wait || true; }
  rps() { wrk -t2 -c"$CONN" -d"${SECONDS_PER}s" "$@" | sed -n "s/^Requests\/sec: *//p"; }
  auth="Authorization: Basic $(printf alice:wonderland | base64)"
  start plain.conf
  static=$(rps "$url/open/page.html"); cgi_direct=$(rps "$url/cgi-open/hello")
  stop
  start plugin.conf
  curl -s -o /dev/null -H "$auth" "$url/protected/page.html"   # the session and the binding, once
  open=$(rps "$url/open/page.html"); protected=$(rps -H "$auth" "$url/protected/page.html")
  cgi_login=$(rps -H "$auth" "$url/cgi-login/hello")
  check=$(curl -s -o /dev/null -w "%{http_code}" -H "$auth" "$url/cgi-login/hello")
  stop
  python3 - "$static" "$open" "$protected" "$cgi_direct" "$cgi_login" "$check" <<PY
import sys
static, open_, protected, cgi_direct, cgi_login = map(float, sys.argv[1:6])
print("check: a CGI request through the wrapper answered", sys.argv[6])
print("%-11s %10s %8s %12s" % ("case", "req/s", "ratio", "added us/req"))
for name, v, ref in (("static", static, static), ("open", open_, static), ("protected", protected, static),
                     ("cgi-direct", cgi_direct, cgi_direct), ("cgi-login", cgi_login, cgi_direct)):
    print("%-11s %10.0f %8.2f %12.1f" % (name, v, ref / v, (1 / v - 1 / ref) * 1e6))
PY
'
