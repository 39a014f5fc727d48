#!/usr/bin/env bash
# Makes a throw-away test CA and one server certificate for every test host: make-certs.sh OUT_DIR HOSTS_FILE.
# Writes ca.pem, server.pem, server.key and server.spki (base64 SHA-256 of the server key, for Chromium's
# --ignore-certificate-errors-spki-list). Keys are new on every call and live only in OUT_DIR.
set -euo pipefail
out=$1
san=$(grep -v '^\s*$' "$2" | sed 's/^/DNS:/' | paste -sd, -)
mkdir -p "$out"
cd "$out"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)

openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 3 -subj "/CN=Halvix E2E Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new "${ec[@]}" -keyout server.key -out server.csr -subj "/CN=app.halvix.cloud" 2>/dev/null
cat > server.ext <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$san
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3 -extfile server.ext \
  -out server.pem 2>/dev/null
openssl x509 -in server.pem -pubkey -noout | openssl pkey -pubin -outform der |
  openssl dgst -sha256 -binary | base64 > server.spki
rm -f server.csr server.ext ca.srl
