#!/usr/bin/env bash
# Installs the build tree into a temporary DESTDIR, checks the installed tree (files,
# modes, owners, no path into the build tree), then runs main jobs from the installed tree
# only: errtext, showcell, cellsave help, rspfile and the stand-in daemons. Then installs
# again as user nobody: it works, and every file that needs root is reported.
#   test_install.sh <build dir> <source dir>
set -euo pipefail
build=$1 src=$2
prefix=/opt/dcelocal
work=$(mktemp -d /tmp/install-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log"; fail "install as $(id -un)"; }
root=$stage$prefix

# --- the tree
for f in bin/errtext bin/showcell bin/bindaddr bin/listprotseqs bin/boottimecmp bin/bindresolve \
         bin/cfdbfixup bin/cellsave bin/rspfile lib/libcellconf.so lib/libfsconf.so \
         bin/dce_modules/C/dcecmc.cat bin/dce_modules/C/cellsv.cat share/snmp/mibs/DCE-MIB.txt \
         include/cellconf/config_base.h \
         lib/libdce.so lib/libcellstore.so bin/dcestandin bin/dcecell bin/rpcprobe bin/dcesandbox bin/fssave; do
  [ -e "$root/$f" ] || fail "missing $f"
done
# nothing outside the prefix but the system places named by the build
outside=$(cd "$stage" && find . -type f | grep -v "^\.$prefix/" | grep -vE '^\./(lib|bin)/' || true)
[ -z "$outside" ] || fail "written outside the prefix: $outside"
# programs 0755, data 0644, nothing writable by group or others
while read -r mode path; do
  case "$path" in
    */bin/dce_modules/*|*/share/*|*/include/*) [ "$mode" = 644 ] || fail "$path has mode $mode, not 644" ;;
    */bin/*|*/lib/*) [ "$mode" = 755 ] || [ "$mode" = 644 ] || [ "$mode" = 4755 ] || fail "$path has mode $mode" ;;
  esac
done < <(find "$stage" -type f -printf '%m %p\n')
bad=$(find "$stage" -perm /022 -type f || true)
[ -z "$bad" ] || fail "writable by group or others: $bad"
if [ "$(id -u)" = 0 ]; then
  notroot=$(find "$stage" ! -uid 0 || true)
  [ -z "$notroot" ] || fail "not owned by root: $notroot"
  # files that must be root's, and setuid ones 4755
  while read -r path kind; do
    [ -n "$path" ] || continue
    case "$path" in /*) f=$stage$path ;; *) f=$root/$path ;; esac
    [ "$(stat -c %u "$f")" = 0 ] || fail "$f not owned by root"
    if [ "$kind" = setuid ]; then [ "$(stat -c %a "$f")" = 4755 ] || fail "$f not 4755"; fi
  done < "$build/install-root-files.txt"
fi
# no installed program or library looks into the build tree
for f in "$root"/bin/* "$root"/lib/*.so; do
  [ -f "$f" ] || continue
  if readelf -d "$f" 2>/dev/null | grep -E 'RPATH|RUNPATH' | grep -qF "$build"; then
    fail "$f has a run path into the build tree"
  fi
done

# --- main jobs from the installed tree only
run() { env -i PATH="$root/bin:/usr/bin:/bin" DCELOCAL="$root" HOME="$work" "$@"; }
mkdir -p "$root/tmp" "$root/var" "$root/etc"
printf 'cellname /.../install.cell\nhostname hosts/insthost\n' > "$root/dce_cf.db"
run errtext 0x16c9a0b5 > "$work/errtext.out" || fail "errtext"
[ -s "$work/errtext.out" ] || fail "errtext printed nothing"
run showcell > "$work/showcell.out" || fail "showcell"
grep -q install.cell "$work/showcell.out" || fail "showcell: $(cat "$work/showcell.out")"
run cellsave help > "$work/help.out" 2>&1 || true
grep -qi backup "$work/help.out" || grep -qi restore "$work/help.out" || fail "cellsave help: $(cat "$work/help.out")"
cp "$src"/config/tests/response/rsp/site.rsp "$src"/config/tests/response/rsp/common.rsp "$work/"
(cd "$work" && run rspfile site.rsp out.rsp) || fail "rspfile"
[ -s "$work/out.rsp" ] || fail "rspfile wrote nothing"
if [ "$(id -u)" = 0 ] && run dcesandbox -- /bin/true 2>/dev/null; then
  run dcecell create /dev/null >/dev/null || fail "dcecell create"
  run dcesandbox -d "$root" -- bash -c '
    "$DCELOCAL/bin/dced" & dced=$!
    for i in $(seq 300); do rpcprobe "ncadg_ip_udp:127.0.0.1[135]" >/dev/null 2>&1 && break; sleep 0.1; done
    rpcprobe "ncadg_ip_udp:127.0.0.1[135]" || exit 1
    kill -TERM $dced; wait $dced' > "$work/daemons.out" 2>&1 || fail "stand-in dced: $(cat "$work/daemons.out")"
fi

# --- an install by an unprivileged user works and names what needs root
if [ "$(id -u)" = 0 ] && ! command -v setpriv >/dev/null; then
  # util-linux gives it (scripts/packages.d): under CI a missing peer is a failure
  [ "${DCEHOST_REQUIRE_PEERS:-0}" = 0 ] || fail "setpriv is missing"
  echo "setpriv is missing: the install as nobody is skipped"
elif [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
  mkdir "$work/user"; chown nobody "$work/user"; chmod 755 "$work"
  # cmake writes its list of installed files into the build tree, as a user's build would
  touch "$build/install_manifest.txt"; chown nobody "$build/install_manifest.txt"
  # in a sandbox where nobody may enter the trees, wherever the checkout is
  "$build/bin/dcesandbox" --reachable "$build" --reachable "$src" -- \
    setpriv --reuid nobody --regid nogroup --clear-groups env DESTDIR="$work/user/stage" \
    cmake --install "$build" --prefix "$prefix" >"$work/user.log" 2>&1 \
    || { cat "$work/user.log"; fail "install as nobody"; }
  while read -r path kind; do
    [ -n "$path" ] || continue
    # cmake wraps its warnings: read the log as one line
    tr -s " \n" "  " < "$work/user.log" | grep -qF "$(basename "$path") must be owned by root" || fail "not reported: $path"
    case "$path" in /*) f=$work/user/stage$path ;; *) f=$work/user/stage$prefix/$path ;; esac
    [ ! -u "$f" ] || fail "$f kept its setuid bit for nobody"
  done < "$build/install-root-files.txt"
fi
echo "install test: passed"
