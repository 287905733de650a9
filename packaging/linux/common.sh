# Shared by the maintainer scripts (pasted into each: postrm purge runs when
# no file of the package is left to source).
tls_dir=@TANDRIL_INSTALLED_TLS_DIR@
local_host=@TANDRIL_LOCAL_HOST@
nickname='@TANDRIL_CA_NICKNAME@'
key_file=$tls_dir/tandril-install-key.pem
chain_file=$tls_dir/tandril-install-chain.pem
ca_file=$tls_dir/tandril-install-ca.pem
system_ca=/usr/local/share/ca-certificates/tandril-local-ca.crt

# Calls "$1 USER HOME" for every local user with a login (uid 1000-59999)
# whose home folder exists.
for_each_user() {
  local name uid home
  while IFS=: read -r name _ uid _ _ home _; do
    if [ "$uid" -ge 1000 ] && [ "$uid" -le 59999 ] && [ -d "$home" ]; then
      "$1" "$name" "$home"
    fi
  done < <(getent passwd)
}

# Prints the browser certificate databases (NSS, sql: format) under a home
# folder: Chromium's (Debian's and the snap) and each Firefox profile's
# (Debian's and the snap). Only databases that exist.
nss_databases() {
  local dir
  for dir in "$1/.pki/nssdb" "$1/snap/chromium/current/.pki/nssdb" \
    "$1"/.mozilla/firefox/*/ "$1"/snap/firefox/common/.mozilla/firefox/*/; do
    dir=${dir%/}
    if [ -f "$dir/cert9.db" ]; then
      printf '%s\n' "$dir"
    fi
  done
}

# certutil as the database's owner, so every file NSS writes stays theirs.
user_certutil() {
  local user=$1
  shift
  runuser -u "$user" -- certutil "$@"
}

# The agent copies the installation's key and chain into the user's
# configuration folder (as pkey.txt and cert.txt). Copies of the current key
# go when the files are made anew or purged; the rest of the folder is the
# user's (database, logs, files under edit) and stays.
forget_copies_of() {
  local user=$1 folder=$2/BroldaTandril
  if [ -f "$key_file" ] && cmp -s "$key_file" "$folder/pkey.txt"; then
    rm -f "$folder/pkey.txt" "$folder/cert.txt"
  fi
}
