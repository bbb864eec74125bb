#!/usr/bin/env bash
# Makes a test certificate authority and server certificates in FOLDER, for loopback HTTPS:
#   ca.crt                        the authority, the only one the tests trust
#   good.{crt,key}                127.0.0.1 and localhost, signed by the authority
#   wrong-host.{crt,key}          elsewhere.example only, signed by the authority
#   expired.{crt,key}             127.0.0.1, signed by the authority, expired in 2020
#   self-signed.{crt,key}         127.0.0.1, signed by itself
set -euo pipefail
dir=${1:?folder}
mkdir -p "$dir"
cd "$dir"
quiet() { "$@" >/dev/null 2>&1 || { "$@"; exit 1; }; }

quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 \
    -subj "/CN=Kestrova test authority" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
: >index.txt
echo 1000 >serial
cat >ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = $PWD/index.txt
new_certs_dir = $PWD
serial = $PWD/serial
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[any]
commonName = supplied
CNF

# signed NAME SUBJECT_ALT_NAMES START END
signed() {
    quiet openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" \
        -addext "subjectAltName=$2" -addext "basicConstraints=CA:FALSE"
    quiet openssl ca -batch -notext -config ca.cnf -cert ca.crt -keyfile ca.key -in "$1.csr" \
        -out "$1.crt" -startdate "$3" -enddate "$4"
}
now=$(date -u +%Y%m%d%H%M%SZ)
later=$(date -u -d "+30 days" +%Y%m%d%H%M%SZ)
signed good "IP:127.0.0.1,DNS:localhost" "$now" "$later"
signed wrong-host "DNS:elsewhere.example" "$now" "$later"
signed expired "IP:127.0.0.1,DNS:localhost" 20200101000000Z 20200201000000Z
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout self-signed.key -out self-signed.crt \
    -days 30 -subj "/CN=self-signed" -addext "subjectAltName=IP:127.0.0.1,DNS:localhost"
