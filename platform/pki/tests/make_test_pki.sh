#!/bin/sh
# Makes a small PKI for tests with the openssl command:
#   ca.pem ca.key                    the CA ("CN=Test CA,O=Test Cell")
#   <who>.key <who>.pem <who>.der    keys and certificates of alice, bob, server (valid),
#                                    expired (ended in 2021) and revoked
#   <who>.epf                        PKCS#12 profiles (certificate, key, CA), password in
#                                    the environment variable PKI_PASSWORD (default "test-profile")
#   crl.pem                          the CA's revocation list, naming "revoked"
#   settings.ini                     ClientType=3, CAFile, CRLFile and Directory
#   directory                        entries for alice (principal alice) and bob (no principal)
# Usage: make_test_pki.sh <empty directory>
set -eu
dir=$1
: "${PKI_PASSWORD:=test-profile}"
export PKI_PASSWORD
cd "$dir"
mkdir -p newcerts
: > index.txt
echo 1000 > serial
echo 1000 > crlnumber
cat > ca.cnf <<CNF
[ ca ]
default_ca = testca
[ testca ]
dir = .
database = ./index.txt
new_certs_dir = ./newcerts
serial = ./serial
crlnumber = ./crlnumber
default_md = sha256
policy = any
default_days = 365
default_crl_days = 30
unique_subject = no
x509_extensions = user_ext
[ any ]
organizationName = optional
commonName = supplied
[ user_ext ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment, keyAgreement
[ ca_ext ]
basicConstraints = critical, CA:TRUE
keyUsage = keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ req ]
distinguished_name = dn
[ dn ]
CNF
q() { "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; exit 1; }; }
q openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key
q openssl req -config ca.cnf -new -x509 -key ca.key -subj "/O=Test Cell/CN=Test CA" -days 3650 \
    -extensions ca_ext -out ca.pem
for who in alice bob server expired revoked; do
    q openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $who.key
    q openssl req -config ca.cnf -new -key $who.key -subj "/O=Test Cell/CN=$who" -out $who.csr
    if [ $who = expired ]; then
        dates="-startdate 20200101000000Z -enddate 20210101000000Z"
    else
        dates=""
    fi
    q openssl ca -batch -config ca.cnf -preserveDN -notext $dates -keyfile ca.key -cert ca.pem \
        -in $who.csr -out $who.pem
    q openssl x509 -in $who.pem -outform DER -out $who.der
    q openssl pkcs12 -export -inkey $who.key -in $who.pem -certfile ca.pem -name $who \
        -passout env:PKI_PASSWORD -out $who.epf
done
q openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -revoke revoked.pem
q openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -gencrl -out crl.pem
cat > settings.ini <<INI
ClientType=3
CAFile=$PWD/ca.pem
CRLFile=$PWD/crl.pem
Directory=$PWD/directory
INI
cat > directory <<DIR
dn: CN=alice,O=Test Cell
dcePrincipal: alice
userCertificate: $PWD/alice.pem

dn: CN=bob,O=Test Cell
userCertificate: $PWD/bob.pem
DIR
