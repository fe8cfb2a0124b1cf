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
#   VGN_DEMO_PASSWORD  its password (default: the one the demo data sets)
#   VGN_DEMO_COMPANY   company to open (default: the user's first)
set -euo pipefail

if [ $# -lt 1 ] || [ "$1" = "--help" ] || [ "$1" = "-h" ]; then
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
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

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
PORT=${VGN_DEMO_PORT:-$(free_port)}

# Creates the schema or brings it up to date, then loads the demo rows that
# are not there yet; both are safe to repeat.
"$SERVER" migrate --database "$DB"
"$SERVER" demo-data --database "$DB"

LOG="$DEMO_DIR/server.log"
"$SERVER" run --database "$DB" --listen "127.0.0.1:$PORT" 2>>"$LOG" &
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
  if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
    break
  fi
  sleep 0.1
done

export VGN_PASSWORD="${VGN_DEMO_PASSWORD:-demo}"
"$HOST" --server "127.0.0.1:$PORT" --user "${VGN_DEMO_USER:-ADMIN}" --company "${VGN_DEMO_COMPANY:-}" \
  --plugin "$PLUGIN" --open "$@"
