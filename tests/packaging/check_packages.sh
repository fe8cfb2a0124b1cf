#!/usr/bin/env bash
# Builds the Debian packages from a release tree of their own and checks
# them: contents, dependencies, no build paths, the unit file, an install
# into a throwaway root, and the installed server serving a SQLite database
# on 127.0.0.1.
#
#   check_packages.sh SOURCE_DIR WORK_DIR
#
# WORK_DIR keeps the release tree between runs, so only what changed is
# rebuilt. VGN_PACKAGE_JOBS: build jobs (default: half the cores).
set -euo pipefail

SRC=$(readlink -f "$1")
mkdir -p "$2"
WORK=$(readlink -f "$2")
TREE=$WORK/release
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

for tool in cmake cpack dpkg dpkg-deb dpkg-shlibdeps readelf useradd; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

step "release tree $TREE"
cmake -S "$SRC" -B "$TREE" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVGN_BUILD_TESTS=OFF -DVGN_BUILD_BENCH=OFF \
  >"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; fail "configure"; }
jobs=${VGN_PACKAGE_JOBS:-$(( ($(nproc) + 1) / 2 ))}
# Only what the packages hold: cpack installs these and nothing else.
cmake --build "$TREE" -j "$jobs" --target vgnserver vgnhost VEvEduzu platform_bstr vgn_proto >"$WORK/build.log" 2>&1 || { tail -50 "$WORK/build.log"; fail "build"; }
rm -rf "$TREE/packages"
(cd "$TREE" && cpack) >"$WORK/cpack.log" 2>&1 || { cat "$WORK/cpack.log"; fail "cpack"; }

one_deb() {
  local found=("$TREE"/packages/"$1"_*.deb)
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || fail "expected one package $1, found: ${found[*]}"
  echo "${found[0]}"
}
SERVER_DEB=$(one_deb vgn-appserver)
HOST_DEB=$(one_deb vgn-host)

# --- contents
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort; }
expect_files() {
  local deb=$1 expected=$2 actual
  actual=$(files_of "$deb")
  if [ "$actual" != "$(sort <<<"$expected")" ]; then
    diff <(sort <<<"$expected") <(echo "$actual") >&2 || true
    fail "contents of $(basename "$deb")"
  fi
}
step "contents"
expect_files "$SERVER_DEB" "-rwxr-xr-x root/root ./usr/bin/vgnserver
-rw-r--r-- root/root ./usr/lib/vgn-appserver/libvgn_proto.so
-rw-r--r-- root/root ./usr/lib/systemd/system/vgn-appserver.service
-rw-r--r-- root/root ./etc/vgn/appserver.ini"
expect_files "$HOST_DEB" "-rwxr-xr-x root/root ./usr/bin/vgnhost
-rwxr-xr-x root/root ./usr/lib/vgn-host/bin/vgnhost
-rw-r--r-- root/root ./usr/lib/vgn-host/lib/libVEvEduzu.so
-rw-r--r-- root/root ./usr/lib/vgn-host/lib/libplatform_bstr.so
-rw-r--r-- root/root ./usr/lib/vgn-host/lib/libvgn_proto.so
-rw-r--r-- root/root ./usr/lib/vgn-host/ayuda/gestion/VGnMntab.htm
-rw-r--r-- root/root ./usr/lib/vgn-host/ayuda/gestion/VGnPmtab.htm
-rw-r--r-- root/root ./usr/share/applications/vgn-host.desktop
-rw-r--r-- root/root ./etc/vgn/vgnhost.ini"

[ "$(dpkg-deb -I "$SERVER_DEB" conffiles)" = /etc/vgn/appserver.ini ] || fail "appserver.ini is not a conffile"
[ "$(dpkg-deb -I "$HOST_DEB" conffiles)" = /etc/vgn/vgnhost.ini ] || fail "vgnhost.ini is not a conffile"
# Read whole before grep: with pipefail, grep -q leaving early would fail
# the pipeline on dpkg-deb's broken pipe.
server_info=$(dpkg-deb -I "$SERVER_DEB")
for script in postinst prerm postrm; do
  grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script " <<<"$server_info" ||
    fail "$script is missing or not executable"
done

# --- dependencies: derived by dpkg-shlibdeps, each one a Debian package
step "dependencies"
depends_of() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed -e 's/^ *//' -e 's/ *(.*//' -e 's/ *|.*//'; }
check_depends() {
  local deb=$1
  shift
  local deps
  deps=$(depends_of "$deb")
  for want in "$@"; do
    grep -Eq "^$want\$" <<<"$deps" || fail "$(basename "$deb") does not depend on $want: $(dpkg-deb -f "$deb" Depends)"
  done
  while read -r dep; do
    dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q 'install ok installed' ||
      fail "$(basename "$deb") depends on $dep, which is not an installed Debian package here"
  done <<<"$deps"
}
check_depends "$SERVER_DEB" 'libc6' 'libstdc\+\+6' 'libqt6core6' 'libqt6sql6' 'libqt6sql6-sqlite' 'libgrpc\+\+[0-9.]+' \
  'libprotobuf[0-9]+' 'libsodium[0-9]+' 'passwd'
check_depends "$HOST_DEB" 'libc6' 'libqt6core6' 'libqt6gui6' 'libqt6widgets6' 'qt6-qpa-plugins'

# --- nothing of the build machine in the installed files
step "build paths"
EXTRACT=$WORK/extract
rm -rf "$EXTRACT"
mkdir -p "$EXTRACT"
dpkg-deb -x "$SERVER_DEB" "$EXTRACT"
dpkg-deb -x "$HOST_DEB" "$EXTRACT"
if hits=$(grep -rlaF -e "$SRC" -e "$TREE" -e "$WORK" "$EXTRACT"); then
  fail "build paths in: $hits"
fi
while IFS= read -r -d '' f; do
  head -c 4 "$f" | grep -q $'\x7fELF' || continue
  for dir in $(readelf -d "$f" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p' | tr ':' ' '); do
    case "$dir" in
      '$ORIGIN'|'$ORIGIN/'*) ;;
      *) fail "${f#"$EXTRACT"} has the run path $dir" ;;
    esac
  done
done < <(find "$EXTRACT" -type f -print0)

# --- the unit file
UNIT=$EXTRACT/usr/lib/systemd/system/vgn-appserver.service
grep -qx 'User=vgnserver' "$UNIT" || fail "the unit does not run as vgnserver"
grep -qx 'ExecStart=/usr/bin/vgnserver run --config /etc/vgn/appserver.ini' "$UNIT" || fail "ExecStart of the unit"
if command -v systemd-analyze >/dev/null; then
  step "systemd-analyze verify"
  # The program is checked where this test unpacked it.
  mkdir -p "$WORK/unit"
  sed "s|^ExecStart=/usr/bin/vgnserver|ExecStart=$EXTRACT/usr/bin/vgnserver|" "$UNIT" >"$WORK/unit/vgn-appserver.service"
  if ! out=$(systemd-analyze verify --man=no "$WORK/unit/vgn-appserver.service" 2>&1) || [ -n "$out" ]; then
    echo "$out" >&2
    fail "systemd-analyze verify"
  fi
else
  echo "   (systemd-analyze is not installed; the unit is checked by its keys only)"
fi

DESKTOP=$EXTRACT/usr/share/applications/vgn-host.desktop
for line in '[Desktop Entry]' 'Type=Application' 'Exec=vgnhost' 'Terminal=false'; do
  grep -qxF "$line" "$DESKTOP" || fail "desktop entry lacks $line"
done
grep -qx 'VEvEduzu = /usr/lib/vgn-host/lib/libVEvEduzu.so' "$EXTRACT/etc/vgn/vgnhost.ini" ||
  fail "the host's settings file does not name the installed plug-in"

# --- install both into a throwaway root
step "dpkg --root"
ROOT=$WORK/root
rm -rf "$ROOT"
mkdir -p "$ROOT/var/lib/dpkg/info" "$ROOT/var/lib/dpkg/updates" "$ROOT/var/lib/dpkg/triggers" "$ROOT/etc"
: >"$ROOT/var/lib/dpkg/status"
echo 'root:x:0:0:root:/root:/bin/sh' >"$ROOT/etc/passwd"
echo 'root:x:0:' >"$ROOT/etc/group"
echo 'root:*:19000:0:99999:7:::' >"$ROOT/etc/shadow"
echo 'root:*::' >"$ROOT/etc/gshadow"
had_user=0
getent passwd vgnserver >/dev/null && had_user=1
DPKG=(dpkg --root="$ROOT" --log=/dev/null --force-script-chrootless --force-depends)
# A user other than root installs under fakeroot, whose record of the owners
# it gave is kept so that the owners can be read back under it afterwards.
STAT=(stat)
if [ "$(id -u)" -ne 0 ]; then
  : >"$WORK/fakeroot.state"
  DPKG=(fakeroot -i "$WORK/fakeroot.state" -s "$WORK/fakeroot.state" "${DPKG[@]}")
  STAT=(fakeroot -i "$WORK/fakeroot.state" stat)
fi
"${DPKG[@]}" -i "$SERVER_DEB" "$HOST_DEB" >"$WORK/dpkg-install.log" 2>&1 || { cat "$WORK/dpkg-install.log"; fail "dpkg -i"; }
for p in vgn-appserver vgn-host; do
  status=$(dpkg --root="$ROOT" -s "$p")
  grep -qx 'Status: install ok installed' <<<"$status" || fail "$p is not installed in $ROOT"
done
entry=$(grep '^vgnserver:' "$ROOT/etc/passwd") || fail "postinst created no vgnserver user"
IFS=: read -r _ _ uid gid _ home shell <<<"$entry"
[ "$uid" -lt 1000 ] && [ "$uid" -gt 0 ] || fail "vgnserver is not a system user: $entry"
[ "$shell" = /usr/sbin/nologin ] || fail "vgnserver can log in: $entry"
[ "$home" = /var/lib/vgn-appserver ] || fail "home of vgnserver: $entry"
state=$("${STAT[@]}" -c '%u:%g %a' "$ROOT/var/lib/vgn-appserver")
[ "$state" = "$uid:$gid 750" ] || fail "state folder: $state"
settings=$("${STAT[@]}" -c '%u:%g %a' "$ROOT/etc/vgn/appserver.ini")
[ "$settings" = "0:$gid 640" ] || fail "settings file: $settings"
[ ! -e "$ROOT/var/lib/vgn-appserver/vgnserver.db" ] || fail "postinst migrated without being asked"
if [ "$had_user" -eq 0 ] && getent passwd vgnserver >/dev/null; then
  fail "installing into $ROOT created vgnserver on this machine"
fi

# The installed host finds its libraries and the plug-in its string library.
env -u LD_LIBRARY_PATH "$ROOT/usr/lib/vgn-host/bin/vgnhost" --help >/dev/null || fail "installed vgnhost --help"
# Output is taken whole before it is searched: with pipefail, grep -q
# leaving at the first match can kill the writer with SIGPIPE and fail
# the check now and then.
plugin_deps=$(env -u LD_LIBRARY_PATH ldd "$ROOT/usr/lib/vgn-host/lib/libVEvEduzu.so")
grep -qF "libplatform_bstr.so => $ROOT/usr/lib/vgn-host/lib/libplatform_bstr.so" <<<"$plugin_deps" ||
  fail "the plug-in does not load libplatform_bstr.so from its own folder"

# --- the installed server: the packaged settings file, a temporary SQLite
# database given on the command line, 127.0.0.1
step "installed vgnserver"
RUN=$WORK/run
rm -rf "$RUN"
mkdir -p "$RUN"
SERVER=(env -u LD_LIBRARY_PATH -u VGN_SERVER_DATABASE -u VGN_SERVER_LISTEN -u VGN_SERVER_CONFIG "$ROOT/usr/bin/vgnserver")
DB=sqlite:$RUN/app.db
"${SERVER[@]}" migrate --config "$ROOT/etc/vgn/appserver.ini" --database "$DB" >"$RUN/migrate.log" 2>&1 ||
  { cat "$RUN/migrate.log"; fail "migrate"; }
VGN_SERVER_NEW_PASSWORD='Packaged.2026' "${SERVER[@]}" add-user ADMIN --database "$DB" --pwhash-ops 1 --pwhash-mem 8192 \
  >"$RUN/add-user.log" 2>&1 || { cat "$RUN/add-user.log"; fail "add-user"; }

if "${SERVER[@]}" run --config "$ROOT/etc/vgn/appserver.ini" --database "sqlite:$RUN/absent.db" --listen 127.0.0.1:0 \
  --port-file "$RUN/absent.port" 2>"$RUN/absent.log"; then
  fail "the server ran on a database file that does not exist"
fi
grep -q 'does not exist' "$RUN/absent.log" || { cat "$RUN/absent.log"; fail "message for a missing database file"; }
[ ! -e "$RUN/absent.port" ] && [ ! -e "$RUN/absent.db" ] || fail "the server listened or created the missing database"

"${SERVER[@]}" run --config "$ROOT/etc/vgn/appserver.ini" --database "$DB" --listen 127.0.0.1:0 --port-file "$RUN/port" \
  2>"$RUN/server.log" &
pid=$!
stop() { kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap stop EXIT
for _ in $(seq 1 100); do
  [ -s "$RUN/port" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$RUN/server.log"; fail "the server stopped at start"; }
  sleep 0.1
done
[ -s "$RUN/port" ] || { cat "$RUN/server.log"; fail "the server did not listen within 10 s"; }
port=$(cat "$RUN/port")
grep -q "event=server.started listen=127.0.0.1:$port" "$RUN/server.log" || { cat "$RUN/server.log"; fail "server.started"; }
(exec 3<>"/dev/tcp/127.0.0.1/$port") || fail "nothing accepts connections on 127.0.0.1:$port"
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
trap - EXIT
[ "$rc" -eq 0 ] || { cat "$RUN/server.log"; fail "the server exited with $rc on SIGTERM"; }

# --- removal and purge run the maintainer scripts; the data stays
step "dpkg --purge"
"${DPKG[@]}" --purge vgn-appserver vgn-host >"$WORK/dpkg-purge.log" 2>&1 || { cat "$WORK/dpkg-purge.log"; fail "dpkg --purge"; }
for f in usr/bin/vgnserver usr/lib/systemd/system/vgn-appserver.service etc/vgn/appserver.ini usr/lib/vgn-host etc/vgn; do
  [ ! -e "$ROOT/$f" ] || fail "/$f is left after purge"
done
[ -d "$ROOT/var/lib/vgn-appserver" ] || fail "purge removed the server's data folder"

echo "packages checked: $(basename "$SERVER_DEB") $(basename "$HOST_DEB")"
