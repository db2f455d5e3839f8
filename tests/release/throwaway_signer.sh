# Sourced by the release tests. make_throwaway_signer <folder> makes, with openssl, a CA and a
# code-signing certificate it issued, valid for two days, in <folder>:
#   ca.pem        the CA's certificate, to verify against
#   signer.p12    the code-signing certificate, its key and the CA, a PKCS#12 file
#   password      the PKCS#12 file's password, on one line
# Nothing is kept: the test's scratch folder goes with them.
make_throwaway_signer() {
  local dir=${1:?folder}
  mkdir -p "$dir"
  cat >"$dir/extensions.cnf" <<'CNF'
[req]
distinguished_name = name
[name]
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
  printf 'throwaway-%s\n' "$RANDOM$RANDOM" >"$dir/password"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Release test throwaway CA' \
      -config "$dir/extensions.cnf" -extensions ca -keyout "$dir/ca.key" -out "$dir/ca.pem" &&
    openssl req -newkey rsa:2048 -nodes -subj '/CN=Release test throwaway code signing' \
      -config "$dir/extensions.cnf" -keyout "$dir/signer.key" -out "$dir/signer.csr" &&
    openssl x509 -req -days 2 -in "$dir/signer.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
      -CAcreateserial -extfile "$dir/extensions.cnf" -extensions signer -out "$dir/signer.pem" &&
    openssl pkcs12 -export -inkey "$dir/signer.key" -in "$dir/signer.pem" -certfile "$dir/ca.pem" \
      -passout "file:$dir/password" -out "$dir/signer.p12"
} >"${1:?folder}.log" 2>&1
