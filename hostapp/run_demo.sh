#!/usr/bin/env bash
# Starts the application server on an embedded SQLite database with the demo
# data, then the desktop host with "Proceso Mantenimiento de Tablas" open;
# stops the server when the host closes.
#
#   hostapp/run_demo.sh BUILD_DIR [host options...]
#
# Environment:
#   VGN_DEMO_DIR       folder of the demo database (default ~/.local/share/vevEduzu-demo)
#   VGN_DEMO_PORT      port of the server on 127.0.0.1 (default: a free one)
#   VGN_DEMO_USER      demo user (default ADMIN)
#   VGN_DEMO_COMPANY   company to open (default: the user's first)
# The demo users' password is drawn at random when the database is created
# and kept beside it, readable by its owner only.
set -euo pipefail

if [ $# -lt 1 ] || [ "$1" = "--help" ] || [ "$1" = "-h" ]; then
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
  [ $# -lt 1 ] && exit 2 || exit 0
fi
BUILD=$(readlink -f "$1")
shift

SERVER="$BUILD/server/vgnserver"
HOST="$BUILD/hostapp/vgnhost"
PLUGIN="$BUILD/VEvEduzu/libVEvEduzu.so"
for f in "$SERVER" "$HOST" "$PLUGIN"; do
  if [ ! -e "$f" ]; then
    echo "run_demo: $f is missing; build the tree first (./dev build)." >&2
    exit 1
  fi
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run_demo: there is no display to show the host on." >&2
  echo "Run the demo under a virtual one:" >&2
  echo "  xvfb-run -a -s \"-screen 0 1280x800x24\" ./dev demo" >&2
  exit 1
fi

DEMO_DIR=${VGN_DEMO_DIR:-$HOME/.local/share/vevEduzu-demo}
mkdir -p "$DEMO_DIR"
chmod 700 "$DEMO_DIR"
DB="sqlite:$DEMO_DIR/demo.db"

PASSWORD_FILE="$DEMO_DIR/demo-password"
if [ ! -s "$PASSWORD_FILE" ] || [ ! -e "$DEMO_DIR/demo.db" ]; then
  rm -f "$DEMO_DIR/demo.db" "$DEMO_DIR/demo.db-wal" "$DEMO_DIR/demo.db-shm"
  (umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$PASSWORD_FILE")
  echo "Creating the demo database in $DEMO_DIR ..."
  VGN_SERVER_DEMO_PASSWORD=$(cat "$PASSWORD_FILE") "$SERVER" load-demo --database "$DB" >/dev/null
else
  "$SERVER" migrate --database "$DB" >/dev/null
fi

LOG="$DEMO_DIR/server.log"
PORT_FILE="$DEMO_DIR/server.port"
rm -f "$PORT_FILE"
"$SERVER" run --database "$DB" --listen "127.0.0.1:${VGN_DEMO_PORT:-0}" --port-file "$PORT_FILE" 2>>"$LOG" &
SERVER_PID=$!
stop_server() {
  if kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID"
    wait "$SERVER_PID" || true
  fi
}
trap stop_server EXIT INT TERM

for _ in $(seq 1 100); do
  if ! kill -0 "$SERVER_PID" 2>/dev/null; then
    echo "run_demo: the server stopped at start; see $LOG" >&2
    exit 1
  fi
  [ -s "$PORT_FILE" ] && break
  sleep 0.1
done
if [ ! -s "$PORT_FILE" ]; then
  echo "run_demo: the server did not start listening; see $LOG" >&2
  exit 1
fi
PORT=$(cat "$PORT_FILE")

VGN_PASSWORD=$(cat "$PASSWORD_FILE")
export VGN_PASSWORD
"$HOST" --server "127.0.0.1:$PORT" --user "${VGN_DEMO_USER:-ADMIN}" --company "${VGN_DEMO_COMPANY:-}" \
  --plugin "$PLUGIN" --open "$@"
