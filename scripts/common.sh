# Shared by the scripts of this folder; source it, do not run it.

VARNEX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VARNEX_BUILD=${VARNEX_BUILD:-$VARNEX_ROOT/build}

# Debian packages the build, the tests and the demo need.
VARNEX_PACKAGES=(
  cmake g++ pkg-config make
  qt6-base-dev qt6-qpa-plugins libqt6sql6-sqlite libqt6sql6-psql
  libgmime-3.0-dev libgtest-dev googletest libbenchmark-dev
  postgresql-15 sqlite3 python3 python3-psycopg
  dovecot-core dovecot-pop3d openssl
  xvfb xauth x11-utils imagemagick fonts-dejavu-core xdotool openbox
  libsystemd-dev qt6-httpserver-dev qt6-websockets-dev prometheus curl
  locales
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs whatever of VARNEX_PACKAGES is missing.
install_packages() {
  local missing=()
  for package in "${VARNEX_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
  # A second regional setting, with other date and time separators, for the tests.
  if ! locale -a 2>/dev/null | grep -qx 'de_DE.utf8'; then
    as_root sed -i 's/^# *de_DE.UTF-8/de_DE.UTF-8/' /etc/locale.gen
    as_root locale-gen >/dev/null
  fi
}

# The benchmarks are built too, so that a change that breaks them shows in every build.
build_project() {
  local type=${1:-RelWithDebInfo}
  cmake -S "$VARNEX_ROOT" -B "$VARNEX_BUILD" -DCMAKE_BUILD_TYPE="$type" -DVARNEX_BENCH=ON >/dev/null
  cmake --build "$VARNEX_BUILD" -j"$(nproc)"
}

PG_BIN=/usr/lib/postgresql/15/bin

# Starts a PostgreSQL server of its own on 127.0.0.1 in a new temporary folder and exports
# VARNEX_TEST_PG_HOST/_PORT/_USER/_PASSWORD. Stop it with stop_postgres. Arguments are more server
# options, after the test settings ("-c fsync=on" syncs the disk again).
start_postgres() {
  local options=("$@")
  PG_DIR=$(mktemp -d /tmp/varnex-pg.XXXXXX)
  chmod 0755 "$PG_DIR"
  local password
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  printf '%s\n' "$password" > "$PG_DIR/pwfile"
  chown postgres "$PG_DIR" "$PG_DIR/pwfile" 2>/dev/null || true
  local run=(runuser -u postgres --)
  [ "$(id -u)" -eq 0 ] || run=()
  "${run[@]}" "$PG_BIN/initdb" -D "$PG_DIR/data" -U postgres --pwfile="$PG_DIR/pwfile" -E UTF8 \
    --locale=C.UTF-8 --auth-local=trust --auth-host=scram-sha-256 >"$PG_DIR/initdb.log" 2>&1
  rm -f "$PG_DIR/pwfile"
  local port
  for attempt in 1 2 3 4 5 6 7 8; do
    port=$(( 20000 + (RANDOM % 30000) ))
    if "${run[@]}" "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/server.log" -w -t 60 \
         -o "-k $PG_DIR -p $port -c listen_addresses=127.0.0.1 -c max_connections=200 -c fsync=off ${options[*]}" start >/dev/null; then
      export VARNEX_TEST_PG_HOST=127.0.0.1 VARNEX_TEST_PG_PORT=$port VARNEX_TEST_PG_USER=postgres
      export VARNEX_TEST_PG_PASSWORD=$password
      return 0
    fi
  done
  echo "PostgreSQL did not start; see $PG_DIR/server.log" >&2
  return 1
}

stop_postgres() {
  [ -n "${PG_DIR:-}" ] && [ -f "$PG_DIR/data/postmaster.pid" ] || return 0
  local pid
  pid=$(head -n 1 "$PG_DIR/data/postmaster.pid")
  kill -INT "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  rm -rf "$PG_DIR"
}

# A private runtime folder, so that Qt does not complain about XDG_RUNTIME_DIR.
ensure_runtime_dir() {
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d /tmp/varnex-runtime.XXXXXX)
    chmod 0700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
  fi
}

# Starts a Dovecot POP3 server of its own on 127.0.0.1:PORT with one user, configuration and
# maildir under DIR (which must be traversable by the dovecot and mail users: keep it in /tmp).
# Usage: start_dovecot DIR PORT USER PASSWORD [CERT KEY [TLS_PORT]]; then drop messages with
# deliver_to_maildir. With a certificate and key (make_certificates) it offers STLS on PORT, still
# taking plain logins there, and TLS from the first byte on TLS_PORT when given.
start_dovecot() {
  local dir=$1 port=$2 user=$3 password=$4 cert=${5:-} key=${6:-} tls_port=${7:-0}
  local ssl=no ssl_files=
  if [ -n "$cert" ]; then
    ssl=yes
    ssl_files="ssl_cert = <$cert"$'\n'"ssl_key = <$key"
  fi
  as_root mkdir -p "$dir/run" "$dir/state" "$dir/mail/$user/new" "$dir/mail/$user/cur" "$dir/mail/$user/tmp"
  printf '%s:{PLAIN}%s::::::\n' "$user" "$password" | as_root tee "$dir/users" >/dev/null
  as_root chown root:dovecot "$dir/users"
  as_root chmod 0640 "$dir/users"
  as_root chown -R mail:mail "$dir/mail"
  # The tests' configuration, filled in the same way.
  local conf
  conf=$(<"$VARNEX_ROOT/tests/mail/dovecot/dovecot.conf.in")
  conf=${conf//@DIR@/"$dir"}
  conf=${conf//@TLS_PORT@/"$tls_port"}
  conf=${conf//@PORT@/"$port"}
  conf=${conf//@SSL_FILES@/"$ssl_files"}
  conf=${conf//@SSL@/"$ssl"}
  printf '%s\n' "$conf" | as_root tee "$dir/dovecot.conf" >/dev/null
  as_root dovecot -c "$dir/dovecot.conf"
  DOVECOT_PIDFILE=$dir/run/master.pid
}

# make_certificates DIR: a CA of its own (DIR/ca.crt) and a certificate signed by it for
# 127.0.0.1 and localhost (DIR/server.crt, DIR/server.key), readable by Dovecot.
make_certificates() {
  local dir=$1
  mkdir -p "$dir"
  chmod 0755 "$dir"
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -keyout "$dir/ca.key" -out "$dir/ca.crt" -subj "/CN=Varnex Demo CA" -days 30 \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req "${ec[@]}" -keyout "$dir/server.key" -out "$dir/server.csr" -subj /CN=localhost 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    > "$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial \
    -out "$dir/server.crt" -days 30 -extfile "$dir/server.ext" 2>/dev/null
  chmod 0644 "$dir"/server.crt "$dir"/server.key "$dir"/ca.crt
}

# add_dovecot_user DIR USER PASSWORD: one more user of the server that start_dovecot made in DIR
# (Dovecot reads its users file again when the file changes).
add_dovecot_user() {
  local dir=$1 user=$2 password=$3
  as_root mkdir -p "$dir/mail/$user/new" "$dir/mail/$user/cur" "$dir/mail/$user/tmp"
  as_root chown -R mail:mail "$dir/mail/$user"
  printf '%s:{PLAIN}%s::::::\n' "$user" "$password" | as_root tee -a "$dir/users" >/dev/null
}

# deliver_to_maildir DIR USER FILE...: puts messages into the user's new/ folder.
deliver_to_maildir() {
  local dir=$1 user=$2; shift 2
  local n=0
  for message in "$@"; do
    n=$((n + 1))
    as_root install -o mail -g mail -m 0600 "$message" "$dir/mail/$user/new/$(date +%s).$$_$n.demo"
  done
}

stop_dovecot() {
  [ -n "${DOVECOT_PIDFILE:-}" ] && [ -f "$DOVECOT_PIDFILE" ] || return 0
  local pid
  pid=$(cat "$DOVECOT_PIDFILE")
  as_root kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
}

# A TCP port nothing listens on now.
# make_sqlite_installation DIR: settings for the embedded database in DIR and a Corvanta.sqlite
# with the schema, no rows.
make_sqlite_installation() {
  mkdir -p "$1"
  printf '[ServerEngine_nxWinsockTransport]\nIP_Address=127.0.0.1\n' > "$1/server_info.ini"
  printf '[Database]\nDriver=sqlite\n' > "$1/installation.ini"
  chmod 0600 "$1/installation.ini"
  sqlite3 "$1/Corvanta.sqlite" < "$VARNEX_ROOT/db/sqlite.sql" >/dev/null
}

free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$(( 20000 + (RANDOM % 30000) ))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return 0; }
  done
  return 1
}
