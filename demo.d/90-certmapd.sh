#!/usr/bin/env bash
# Public-key login: a test PKI made with openssl; certmapd running under its own key-table
# identity maps a certificate to its principal for the security service's login and
# refuses an unauthenticated caller; a request signed through libcertlogin is verified by
# `openssl cms`, a request signed by `openssl cms` is verified by libcertlogin, and the
# reply libcertlogin encrypts for its signer is opened by `openssl cms`.
set -euo pipefail
[ -f "$DCELOCAL/dce_cf.db" ] || printf 'cellname /.../demo.cell\nhostname hosts/demohost\n' > "$DCELOCAL/dce_cf.db"
host=$(sed -n 's,^hostname ,,p' "$DCELOCAL/dce_cf.db")
pki="$DCELOCAL/tmp/pki"
mkdir -p "$pki"
PKI_PASSWORD=demo-profile "$DCEHOST_TOP/platform/pki/tests/make_test_pki.sh" "$pki"
(umask 077 && echo demo-profile > "$pki/password")

# the server's principal and the security service's, each with a fresh key
fixture=$(umask 077 && mktemp "$DCELOCAL/tmp/pkc.fixture.XXXXXX")
server_key=$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')
rgy_key=$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')
{
  echo "principal $host/idms-server 2901"
  dcecell dump | grep -q '^principal dce-rgy ' || echo "principal dce-rgy 2902"
  echo "group pkcservers 2900"
  echo "org pkcorg 29"
  echo "account $host/idms-server pkcservers pkcorg =unused \"\" / /bin/false 0 0 -"
  dcecell dump | grep -q '^account dce-rgy ' || echo "account dce-rgy pkcservers pkcorg =unused \"\" / /bin/false 0 0 -"
  echo "key $host/idms-server 1 =$server_key 0 0"
  echo "key dce-rgy 1 =$rgy_key 0 0"
  for d in /.:/subsys /.:/subsys/dce /.:/subsys/dce/idms; do
    dcecell dump | grep -qx "nsdir $d" || echo "nsdir $d"
  done
} > "$fixture"
dcecell load "$fixture"
rm -f "$fixture"
mkdir -p "$DCELOCAL/krb5" "$DCELOCAL/var/security/adm/certmapd"
(umask 077 && mkdir -p "$DCELOCAL/var/security/pkc_data")
echo "$server_key" | pkc-set-key "$DCELOCAL/krb5/certmapd" "$host/idms-server" 1
echo "$rgy_key" | pkc-set-key "$pki/rgy.tab" dce-rgy 1
(umask 077 && printf '%s\n%s\n%s\n' "$pki/settings.ini" "$pki/server.epf" demo-profile \
  > "$DCELOCAL/var/security/pkc_data/.pkc_data")

dcesandbox -d "$DCELOCAL" -- bash -c '
  set -euo pipefail
  pki="$DCELOCAL/tmp/pki"
  certmapd -v
  answers() { case "$(idms-call "$pki/alice.der" 2>/dev/null || true)" in 0x*) return 0;; esac; return 1; }
  wait_for "certmapd'"'"'s answer" answers || { cat "$DCELOCAL/var/security/adm/certmapd/certmapd.log" >&2; exit 1; }
  echo "\$ idms-call -p dce-rgy -k rgy.tab alice.der    (the security service asks)"
  idms-call -p dce-rgy -k "$pki/rgy.tab" "$pki/alice.der"
  echo "\$ idms-call alice.der                          (an unauthenticated caller)"
  idms-call "$pki/alice.der" || true
  pkill -TERM -x certmapd
  gone() { ! pgrep -x certmapd; }
  wait_for "certmapd to end" gone
  echo "--- certmapd.log"
  cut -d" " -f5- "$DCELOCAL/var/security/adm/certmapd/certmapd.log"
'

cd "$pki"
echo "--- libcertlogin signs, openssl cms verifies"
printf 'AS request from alice' | pkc-cms sign alice.epf settings.ini password > req.der
cat ca.pem crl.pem > ca-crl.pem
openssl cms -verify -inform DER -in req.der -CAfile ca-crl.pem -crl_check; echo
echo
echo "--- openssl cms signs, libcertlogin verifies and replies to the signer; openssl cms opens the reply"
printf 'AS request from bob' > bob.txt
openssl cms -sign -binary -nodetach -outform DER -in bob.txt -signer bob.pem -inkey bob.key -out bob.req
pkc-cms verify server.epf settings.ini password < bob.req; echo
printf 'AS reply for bob' | pkc-cms reply server.epf settings.ini password bob.req > bob.rep
openssl cms -decrypt -inform DER -in bob.rep -recip bob.pem -inkey bob.key -out bob.inner
openssl cms -verify -inform DER -in bob.inner -CAfile ca.pem; echo
echo "--- a revoked signer is refused"
openssl cms -sign -binary -nodetach -outform DER -in bob.txt -signer revoked.pem -inkey revoked.key -out rev.req
if pkc-cms verify server.epf settings.ini password < rev.req 2>&1; then exit 1; fi
