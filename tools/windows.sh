#!/usr/bin/env bash
# The Windows job (./run windows calls it once MinGW-w64 and Wine are there):
#   1. TinyXML's Debian source package, fetched with a private sources list
#      into build-windows/deps (never part of the repository);
#   2. a private Wine prefix with a persistent wineserver, so that ctest does
#      not wait for Wine's helper processes;
#   3. the cross build into build-windows/ (Varnholt.dll, varnholt-host.exe,
#      the test programs), and a look at the DLL's export and import tables;
#   4. the unit and boundary tests under Wine;
#   5. varnholt-host.exe under Wine against the Linux camsim on loopback for a
#      few seconds; every camera's recording must have frames and decode with
#      FFmpeg without an error line, the settings files name every camera, and
#      a relay command sent through Write comes back as an event;
#   6. varnholt-host.exe under Wine against GStreamer's RTSP server on the
#      Linux side (tests/rtsp_server/serve.py, the typical scene: small slices
#      as single NAL unit packets), camsim giving the camera's CGI side: every
#      picture the server sent must arrive and decode (skipped when the server
#      cannot start here).
# `tools/windows.sh package` does 1 and 3 only, for the release zip.
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS="${JOBS:-2}"
LINUX_BUILD="${LINUX_BUILD:-build}"
OUT=build-windows
DEPS="$OUT/deps"
CAMERAS="${CAMERAS:-2}"
SECONDS_TO_RUN="${SECONDS_TO_RUN:-8}"
GTEST_SOURCE="${GTEST_SOURCE:-/usr/src/googletest}"
EXPORTS=(Close IOCTL Load Open Read Seek Unload Write)

say() { echo "windows: $*"; }
fail() {
  echo "windows: FAILED: $*" >&2
  exit 1
}

# --- 1. TinyXML from Debian's source package -------------------------------

# "URI SUITE [KEYRING]" of the first Debian archive (not the security one)
# that apt's own configuration names, deb822 files first.
debian_archive() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
      {
        types = uris = suites = components = keyring = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^[ \t]*#/ || index($i, ":") == 0) continue
          key = substr($i, 1, index($i, ":") - 1)
          value = substr($i, index($i, ":") + 1)
          gsub(/^[ \t]+|[ \t]+$/, "", value)
          if (key == "Types") types = value
          else if (key == "URIs") uris = value
          else if (key == "Suites") suites = value
          else if (key == "Components") components = value
          else if (key == "Signed-By" && value ~ /^\//) keyring = value
        }
        if (types ~ /(^| )deb( |$)/ && components ~ /(^| )main( |$)/ && uris ~ /debian/ && uris !~ /security/) {
          split(uris, u, " "); split(suites, s, " ")
          print u[1], s[1], keyring
          exit
        }
      }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" {
        keyring = ""; i = 2
        if ($2 ~ /^\[/) {
          for (; i <= NF; i++) {
            if ($i ~ /signed-by=/) { keyring = $i; sub(/.*signed-by=/, "", keyring); sub(/\]$/, "", keyring) }
            if ($i ~ /\]$/) { i++; break }
          }
        }
        if ($i ~ /debian/ && $i !~ /security/) { print $i, $(i + 1), keyring; exit }
      }' "$file"
  done
}

fetch_tinyxml() {
  if [ -f "$DEPS/tinyxml/tinyxml.cpp" ]; then return; fi
  local archive uri suite keyring apt="$DEPS/apt"
  archive=$(debian_archive | head -1)
  [ -n "$archive" ] || fail "no Debian archive found in apt's sources to fetch TinyXML's source from"
  read -r uri suite keyring <<<"$archive"
  rm -rf "$apt" "$DEPS/source"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d" "$DEPS/source"
  echo "deb-src ${keyring:+[signed-by=$keyring] }$uri $suite main" >"$apt/sources.list"
  local options=(-o "Dir::Etc::SourceList=$PWD/$apt/sources.list" -o "Dir::Etc::SourceParts=$PWD/$apt/sources.list.d"
    -o "Dir::State::Lists=$PWD/$apt/lists" -o "Dir::Cache=$PWD/$apt/cache" -o APT::Sandbox::User=root -qq)
  say "fetching TinyXML's source package ($uri $suite)"
  apt-get "${options[@]}" update >"$apt/update.log" 2>&1 || { cat "$apt/update.log" >&2; fail "apt-get update of the source list"; }
  (cd "$DEPS/source" && apt-get "${options[@]}" source tinyxml) >"$apt/source.log" 2>&1 ||
    { cat "$apt/source.log" >&2; fail "apt-get source tinyxml"; }
  local unpacked
  unpacked=$(find "$DEPS/source" -mindepth 1 -maxdepth 1 -type d -name 'tinyxml-*' | head -1)
  [ -n "$unpacked" ] && [ -f "$unpacked/tinyxml.cpp" ] || fail "TinyXML's source did not unpack"
  mv "$unpacked" "$DEPS/tinyxml"
  say "TinyXML source: $(basename "$(find "$DEPS/source" -name '*.dsc' | head -1)" .dsc)"
}

# --- 2. Wine ---------------------------------------------------------------

start_wine() {
  export WINEPREFIX="$PWD/$OUT/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
  mkdir -p "$WINEPREFIX"
  # A persistent server, its streams on /dev/null; the first program then
  # starts Wine's helper processes (services, device manager) with /dev/null
  # too, and creates the prefix on the first run.
  wineserver -p </dev/null >/dev/null 2>&1
  trap stop_wine EXIT
  wine cmd /c exit </dev/null >/dev/null 2>&1 || fail "wine cannot run a program in $WINEPREFIX"
}

stop_wine() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -n "${CAMSIM:-}" ]; then kill "$CAMSIM" 2>/dev/null || true; fi
}

# --- 3. Cross build and the DLL's tables -----------------------------------

cross_build() {
  cmake -S . -B "$OUT" -G Ninja --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/tools/wine-run.sh" \
    -DVARNHOLT_TINYXML_SOURCE_DIR="$PWD/$DEPS/tinyxml" \
    -DVARNHOLT_GTEST_SOURCE_DIR="$GTEST_SOURCE" >/dev/null
  cmake --build "$OUT" -j "$JOBS" ${1:+--target "$@"}
}

check_tables() {
  local dll="$OUT/Varnholt.dll" dump="$OUT/Varnholt.objdump.txt"
  x86_64-w64-mingw32-objdump -p "$dll" >"$dump"
  local exports imports
  exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' "$dump" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
  imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' "$dump" | tr '\n' ' ')
  say "Varnholt.dll exports: $exports"
  say "Varnholt.dll imports: $imports"
  [ "$exports" = "${EXPORTS[*]} " ] || fail "the export table is not exactly: ${EXPORTS[*]}"
  local name
  for name in $imports; do
    case "${name,,}" in
      kernel32.dll | user32.dll | ws2_32.dll | winmm.dll | msvcrt.dll | api-ms-win-*) ;;
      *) fail "Varnholt.dll imports $name, which is not a library of the system" ;;
    esac
  done
}

# --- 5. End to end ---------------------------------------------------------

end_to_end() {
  local run="$OUT/end-to-end" ports
  for tool in "$LINUX_BUILD/camsim" ffmpeg ffprobe; do
    [ -x "$tool" ] || command -v "$tool" >/dev/null || fail "$tool is missing for the end-to-end run"
  done
  rm -rf "$run"
  mkdir -p "$run"
  ports="$run/ports.txt"
  "$LINUX_BUILD/camsim" --cameras "$CAMERAS" --ports-file "$ports" --duration $((SECONDS_TO_RUN + 60)) \
    >"$run/camsim.txt" 2>&1 </dev/null &
  CAMSIM=$!
  for _ in $(seq 100); do
    [ -s "$ports" ] && [ "$(wc -l <"$ports")" -ge "$CAMERAS" ] && break
    sleep 0.1
  done
  [ -s "$ports" ] || fail "camsim did not start (see $run/camsim.txt)"
  local cameras=()
  while read -r number http _; do cameras+=(--camera "$number=ADMIN:5813@127.0.0.1:$http"); done <"$ports"

  say "varnholt-host.exe under Wine against camsim ($CAMERAS cameras, $SECONDS_TO_RUN s)"
  # A relay command for camera 1 crosses from the host's thread through Write
  # and the queue to the Read thread: it must come back as an output event.
  wine "$OUT/varnholt-host.exe" --output "$run" --duration "$SECONDS_TO_RUN" --seconds-per-connect 1 --quiet \
    --relay 3:1:2 "${cameras[@]}" </dev/null >"$run/host.txt" 2>&1 || { cat "$run/host.txt" >&2; fail "varnholt-host.exe failed"; }
  kill "$CAMSIM" 2>/dev/null || true
  wait "$CAMSIM" 2>/dev/null || true
  CAMSIM=""
  [ -f "$run/summary.tsv" ] || { cat "$run/host.txt" >&2; fail "varnholt-host.exe wrote no summary"; }

  # The plug-in's safe save (CreateFileA, WriteFile, rename, _unlink) and the
  # host's copy of the last settings document both name every camera.
  local number leftover
  for number in $(seq "$CAMERAS"); do
    grep -q "<Device Number=\"$number\"" "$run/Varnholt.xml" || fail "Varnholt.xml lacks camera $number"
    grep -q "<Device Number=\"$number\"" "$run/settings.xml" || fail "settings.xml lacks camera $number"
  done
  for leftover in Varnholt.xml.pending Varnholt.xml.bak settings.xml.tmp; do
    [ ! -e "$run/$leftover" ] || fail "$leftover was left behind"
  done
  grep -q '"camera":1,"event":"output","value":1' "$run/events.jsonl" ||
    fail "the relay command sent through Write did not come back as an output event of camera 1"

  local failed=0 camera frames errors decoded file
  printf 'windows: %-7s %8s %8s  %s\n' camera recorded decoded "ffmpeg errors"
  while IFS=$'\t' read -r camera frames _; do
    [ "$camera" = camera ] && continue
    file="$run/camera-$camera.h264"
    errors="(no recording)"
    decoded=0
    if [ -s "$file" ]; then
      errors=$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1 | head -5)
      decoded=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
        -of default=nokey=1:noprint_wrappers=1 "$file" 2>/dev/null </dev/null | head -1)
    fi
    printf 'windows: %-7s %8s %8s  %s\n' "$camera" "$frames" "${decoded:-0}" "${errors:-none}"
    if [ "${frames:-0}" -eq 0 ] || [ "${decoded:-0}" -eq 0 ] || [ -n "$errors" ]; then failed=1; fi
  done <"$run/summary.tsv"
  if [ "$failed" -ne 0 ]; then
    tail -20 "$run/log.txt" >&2 || true
    fail "a camera's recording under Wine has no frames or does not decode (see $run/)"
  fi
}

# --- 6. A real RTSP server ---------------------------------------------------

real_server() {
  local run="$OUT/real-server" ports server python=python3 pictures=100
  [ -x /usr/bin/python3 ] && python=/usr/bin/python3
  rm -rf "$run"
  mkdir -p "$run"
  ports="$run/server-port.txt"
  "$python" tests/rtsp_server/serve.py "$ports" 60 typical "$pictures" >"$run/server.txt" 2>&1 </dev/null &
  server=$!
  for _ in $(seq 200); do
    [ -s "$ports" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$ports" ]; then
    say "GStreamer's RTSP server cannot start here: real-server run skipped (see $run/server.txt)"
    return
  fi
  "$LINUX_BUILD/camsim" --cameras 1 --no-audio --setup "network.service:rtspport=$(cat "$ports")" \
    --ports-file "$run/ports.txt" --duration 80 >"$run/camsim.txt" 2>&1 </dev/null &
  CAMSIM=$!
  for _ in $(seq 100); do
    [ -s "$run/ports.txt" ] && break
    sleep 0.1
  done
  [ -s "$run/ports.txt" ] || fail "camsim did not start (see $run/camsim.txt)"
  local http
  read -r _ http _ <"$run/ports.txt"
  say "varnholt-host.exe under Wine against GStreamer's RTSP server (typical scene, $pictures pictures)"
  # The server's pictures end about 4 s after PLAY; 10 s ends the run before
  # the plug-in's 10 s receive time-out would open a second session.
  wine "$OUT/varnholt-host.exe" --output "$run" --duration 10 --seconds-per-connect 1 --quiet \
    --camera "1=ADMIN:5813@127.0.0.1:$http" </dev/null >"$run/host.txt" 2>&1 || { cat "$run/host.txt" >&2; fail "varnholt-host.exe failed"; }
  kill "$CAMSIM" "$server" 2>/dev/null || true
  wait "$CAMSIM" "$server" 2>/dev/null || true
  CAMSIM=""
  local sent frames losses decoded errors
  sent=$(sed -n 's/^video //p' "$ports.sent" 2>/dev/null)
  frames=$(awk -F'\t' '$1 == 1 { print $2 }' "$run/summary.tsv" 2>/dev/null)
  # The summary is a Windows text file: its lines end in CR LF. Its columns
  # are found by their names in the first line.
  losses=$(awk -F'\t' '{ sub(/\r$/, "") } NR == 1 { for (i = 1; i <= NF; i++) if ($i == "losses") column = i }
    NR > 1 && $1 == 1 && column { print $column }' "$run/summary.tsv" 2>/dev/null)
  errors=$(ffmpeg -nostdin -v error -i "$run/camera-1.h264" -f null - 2>&1 | head -5)
  decoded=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of default=nokey=1:noprint_wrappers=1 "$run/camera-1.h264" 2>/dev/null </dev/null | head -1)
  say "real server: pictures sent ${sent:-?}, delivered ${frames:-0}, decoded ${decoded:-0}, sessions lost ${losses:-?}, ffmpeg errors: ${errors:-none}"
  if [ -z "$sent" ] || [ "${frames:-0}" != "$sent" ] || [ "${decoded:-0}" != "$sent" ] || [ "${losses:-1}" != 0 ] ||
    [ -n "$errors" ]; then
    tail -20 "$run/log.txt" >&2 || true
    fail "the real server's pictures did not all arrive under Wine (see $run/)"
  fi
}

started=$(date +%s)
if [ "${1:-}" = package ]; then
  # ./run package: only the two programs of the release zip, no Wine.
  fetch_tinyxml
  cross_build Varnholt varnholt-host
  check_tables
  say "Varnholt.dll and varnholt-host.exe built after $(($(date +%s) - started)) s"
  exit 0
fi
fetch_tinyxml
start_wine
say "Wine $(wine --version 2>/dev/null), prefix ready after $(($(date +%s) - started)) s"
cross_build
check_tables
say "cross build done after $(($(date +%s) - started)) s; unit and boundary tests under Wine"
(cd "$OUT" && ctest --output-on-failure -j "$JOBS" --timeout 300)
restarts=$(grep -c "^wine-run: .* starting it again" "$OUT/Testing/Temporary/LastTest.log" || true)
say "test programs that Wine failed to start at the first try and started again: $restarts"
end_to_end
real_server
say "passed in $(($(date +%s) - started)) s"
