#!/usr/bin/env bash
# The plug-in's cost per request, measured with wrk against dcehttpd in one run (in a
# sandbox: the server runs as www-data, the wrapper is setuid root at its fixed path):
#   static     a page of a server without the plug-in              (reference)
#   open       the same page with the plug-in's directives, no login needed
#   protected  a page that needs a login (websessd reuses alice's session)
#   cgi-direct a CGI program run directly, no login                (reference for CGI)
#   cgi-login  the same program for alice, through skyhold_addkrb
#   bench/web/plugin_bench.sh [seconds per case (5)] [connections (8)] [threads (4)] [runs (5)]
# Both servers run side by side; each run measures every case next to its reference
# (the order swapped from run to run), so that a change of the machine's load falls on
# both. Prints per case the median over the runs of requests per second, of the ratio to
# the reference (with the lowest and highest) and of the plug-in's added time per
# request. BUILD names the build tree (default build/plain).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$top/build/plain}
seconds=${1:-5}
connections=${2:-8}
threads=${3:-4}
runs=${4:-5}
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
  env BUILD="$build" SECONDS_PER="$seconds" CONN="$connections" THREADS="$threads" RUNS="$runs" bash -c '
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
  # one server per configuration, both up for the whole run; sets url
  start() { rm -f "$web/$1.port"; dcehttpd -c "$web/$1.conf" -u www-data -t "$THREADS" -p 0 -f "$web/$1.port" \
              -e "$web/$1.errors" -P "$web/$1.pid" &
            for i in $(seq 600); do [ -s "$web/$1.port" ] && break; sleep 0.1; done; url=http://127.0.0.1:$(cat "$web/$1.port"); }
  rps() { wrk -t2 -c"$CONN" -d"${SECONDS_PER}s" "$@" | sed -n "s/^Requests\/sec: *//p"; }
  auth="Authorization: Basic $(printf alice:wonderland | base64)"
  start plain; plain=$url
  start plugin; plugin=$url
  curl -s -o /dev/null -H "$auth" "$plugin/protected/page.html"   # the session and the binding, once
  check=$(curl -s -o /dev/null -w "%{http_code}" -H "$auth" "$plugin/cgi-login/hello")
  : > "$web/runs"
  # a case and its reference one after the other, the reference first in odd runs and
  # second in even ones, so that neither always follows the heavier case before it;
  # prints both rates
  pair() { local run=$1 ref=$2 url=$3 a b; shift 3
           if [ $((run % 2)) = 1 ]; then a=$(rps "$ref"); b=$(rps "$@" "$url"); else b=$(rps "$@" "$url"); a=$(rps "$ref"); fi
           printf "%s %s " "$a" "$b"; }
  for run in $(seq "$RUNS"); do
    { pair "$run" "$plain/open/page.html" "$plugin/open/page.html"
      pair "$run" "$plain/open/page.html" "$plugin/protected/page.html" -H "$auth"
      pair "$run" "$plain/cgi-open/hello" "$plugin/cgi-login/hello" -H "$auth"; echo; } >> "$web/runs"
  done
  kill -TERM "$(cat "$web/plain.pid")" "$(cat "$web/plugin.pid")"; wait || true
  python3 - "$check" "$web/runs" <<PY
import statistics, sys
print("check: a CGI request through the wrapper answered", sys.argv[1])
runs = [list(map(float, line.split())) for line in open(sys.argv[2])]
print("%d runs; medians over them" % len(runs))
print("%-11s %10s %8s %15s %12s" % ("case", "req/s", "ratio", "ratio low-high", "added us/req"))
# each case with the column of its reference in the same run; the second measurement of
# the static page against the first shows what the noise of the machine alone makes of a ratio
for name, case, ref in (("static", 2, 0), ("open", 1, 0), ("protected", 3, 2),
                        ("cgi-direct", 4, 4), ("cgi-login", 5, 4)):
    ratios = [r[ref] / r[case] for r in runs]
    added = [(1 / r[case] - 1 / r[ref]) * 1e6 for r in runs]
    print("%-11s %10.0f %8.2f %7.2f-%-7.2f %12.1f" % (name, statistics.median(r[case] for r in runs),
          statistics.median(ratios), min(ratios), max(ratios), statistics.median(added)))
PY
'
