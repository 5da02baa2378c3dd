#!/usr/bin/env bash
# The main job on an embedded default: four simulated cameras, the plug-in
# loaded by varnholt-host for about 15 seconds with a relay and an autofocus
# command on the way, then every recording checked with FFmpeg, a contact
# sheet of one labelled frame per camera, and a summary. Every camera streams
# its own clip with its number drawn on it, and varnholt-host names every
# camera, so pictures and log lines tell the cameras apart. Exits non-zero
# when a camera delivered no decodable video, when two cameras' pictures are
# the same, when the log does not name a camera, or when camsim refused a
# request for its form.
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD="${BUILD:-build}"
OUT="${OUT:-demo-out}"
CAMERAS="${CAMERAS:-4}"
SECONDS_TO_RUN="${SECONDS_TO_RUN:-15}"

for tool in "$BUILD/camsim" "$BUILD/varnholt-host" "$BUILD/Varnholt.so"; do
  if [ ! -e "$tool" ]; then echo "demo: $tool is missing; build first (./run demo does)" >&2; exit 1; fi
done
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "demo: $tool is missing (apt-get install ffmpeg)" >&2; exit 77; }
done

rm -rf "$OUT"
mkdir -p "$OUT"
PORTS="$OUT/ports.txt"

# One clip per camera with its number on it, made once and kept in the build
# folder (about a second each).
CLIPS="$BUILD/demo-clips"
mkdir -p "$CLIPS"
for n in $(seq "$CAMERAS"); do
  clip="$CLIPS/camera-$n.h264"
  if [ ! -s "$clip" ] || [ testdata/make-clip.sh -nt "$clip" ]; then
    sh testdata/make-clip.sh camera "$clip" "$n" >/dev/null || { echo "demo: cannot make $clip" >&2; exit 1; }
  fi
done

"$BUILD/camsim" --cameras "$CAMERAS" --clip "$CLIPS/camera-{n}.h264" --ports-file "$PORTS" --duration $((SECONDS_TO_RUN + 60)) \
  > "$OUT/camsim.txt" 2>&1 &
CAMSIM=$!
trap 'kill $CAMSIM 2>/dev/null; wait $CAMSIM 2>/dev/null' EXIT

for _ in $(seq 100); do
  [ -s "$PORTS" ] && [ "$(wc -l < "$PORTS")" -ge "$CAMERAS" ] && break
  sleep 0.1
done
if [ ! -s "$PORTS" ]; then echo "demo: camsim did not start (see $OUT/camsim.txt)" >&2; exit 1; fi

# camsim numbers its cameras from 1, as the host does.
ARGS=()
while read -r number http rtsp; do
  ARGS+=(--camera "$number=ADMIN:5813@127.0.0.1:$http")
done < "$PORTS"

echo "demo: $CAMERAS simulated cameras; running the plug-in for $SECONDS_TO_RUN s"
# The contact sheet's title; no ':' in it, which the drawing filter would need escaped.
STARTED="$(date -u '+%Y-%m-%d %Hh%M UTC')"
# Exit status 3: the run ended but a camera delivered no video; the summary
# below names it and the demo fails there.
"$BUILD/varnholt-host" --output "$OUT" --duration "$SECONDS_TO_RUN" --seconds-per-connect 1 \
  --relay 6:1:3 --autofocus 8:2 "${ARGS[@]}"
status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then echo "demo: varnholt-host failed (exit status $status)" >&2; exit 1; fi

kill $CAMSIM 2>/dev/null
wait $CAMSIM 2>/dev/null
trap - EXIT

# Requests that camsim refused for their form, per camera (its closing table
# names its columns and numbers the cameras as the host does).
declare -A refused=()
while read -r number bad; do refused[$number]=$bad; done < <(awk '
  $1 == "camera" && $2 == "access-units" { for (i = 1; i <= NF; i++) col[$i] = i; next }
  col["bad-cgi"] && $1 ~ /^[0-9]+$/ { print $1, $(col["bad-cgi"]) + $(col["bad-rtsp"]) }' "$OUT/camsim.txt")

# DejaVu draws the tile labels; without it the tiles stay unlabelled.
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
[ -r "$FONT" ] || FONT=""

# One tile per camera for the contact sheet, 640x480: a decoded frame from
# the middle of the recording, or a black tile when none decoded; each
# labelled with its number, decoded and refused result, frames and events.
tile() {
  local camera="$1" source="$2" result="$3" counts="$4" out="$OUT/frame-$camera.png" label=""
  if [ -n "$FONT" ]; then
    local draw="drawtext=fontfile=$FONT:fontcolor=white:x=10"
    label=",drawbox=x=0:y=ih-64:w=iw:h=64:color=black@0.75:t=fill"
    label+=",$draw:fontsize=24:y=h-60:text='camera $camera  $result'"
    label+=",$draw:fontsize=16:y=h-26:text='$counts'"
  fi
  if [ -n "$source" ]; then
    ffmpeg -nostdin -v error -y -i "$source" -vf "select=eq(n\\,$5),scale=640:480$label" -frames:v 1 "$out"
  else
    ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=640x480 -vf "null$label" -frames:v 1 "$out"
  fi && frames_for_sheet+=("$out")
}

echo
printf '%-7s %7s %6s %6s %8s %7s %6s %6s %7s  %-8s %s\n' camera frames keys fps kbit/s motion alarm relay refused decoded \
  "state (reason)"
failed=0
wire_failed=0
frames_for_sheet=()
first_frames=()
while IFS=$'\t' read -r camera frames keys fps kbits audio motion alarm relay losses state changed reason; do
  [ "$camera" = camera ] && continue
  file="$OUT/camera-$camera.h264"
  decoded=no
  errors=""
  count=0
  if [ -s "$file" ]; then
    errors=$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1 | head -5)
    count=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
      -of default=nokey=1:noprint_wrappers=1 "$file" 2>/dev/null </dev/null | head -1)
    if [ -z "$errors" ] && [ "${count:-0}" -gt 0 ]; then
      decoded=yes
      # Every session starts at the clip's first frame: the first decoded
      # pictures of two cameras are equal unless their streams differ.
      first_frames+=("$camera $(ffmpeg -nostdin -v error -i "$file" -frames:v 1 -f md5 - 2>/dev/null)")
    fi
  fi
  [ "$decoded" = yes ] || failed=1
  bad="${refused[$camera]:-?}"
  [ "$bad" = 0 ] || wire_failed=1
  counts="$frames frames  $fps fps  events\\: motion $motion alarm $alarm relay $relay"
  if [ "$decoded" = yes ]; then
    tile "$camera" "$file" "decoded  refused $bad" "$counts" "$(( count / 2 ))"
  else
    tile "$camera" "" "NOT decoded  refused $bad  $state" "$counts"
  fi
  shown="$state"
  [ "$reason" = - ] || shown="$state ($reason)"
  printf '%-7s %7s %6s %6s %8s %7s %6s %6s %7s  %-8s %s\n' "$camera" "$frames" "$keys" "$fps" "$kbits" "$motion" \
    "$alarm" "$relay" "$bad" "$decoded" "$shown"
  [ -z "$errors" ] || echo "        ffmpeg: $errors"
done < "$OUT/summary.tsv"

# The pictures tell the cameras apart, and so do the log lines: varnholt-host
# names each camera "camera N", and the media session's lines begin with it.
same=$(printf '%s\n' "${first_frames[@]}" | awk '{print $2}' | sort | uniq -d)
if [ -n "$same" ]; then
  echo "demo: cameras delivered the same picture: $(printf '%s\n' "${first_frames[@]}" | grep -F "$same" | awk '{printf "%s ", $1}')" >&2
  failed=1
fi
for n in $(seq "$CAMERAS"); do
  if ! grep -q "\bcamera $n connected\$" "$OUT/log.txt"; then
    echo "demo: log.txt has no line of camera $n's media session (\"camera $n connected\")" >&2
    failed=1
  fi
done

if [ "${#frames_for_sheet[@]}" -gt 0 ]; then
  inputs=()
  for f in "${frames_for_sheet[@]}"; do inputs+=(-i "$f"); done
  n=${#frames_for_sheet[@]}
  columns=2; rows=$(( (n + columns - 1) / columns ))
  filter=""
  for i in $(seq 0 $((n - 1))); do filter+="[$i:v]"; done
  filter+="concat=n=$n:v=1:a=0,tile=${columns}x${rows}"
  # A title bar: when the run started, how long it ran, how many cameras;
  # and under it what a tile's "refused" counts.
  if [ -n "$FONT" ]; then
    filter+=",pad=iw:ih+80:0:80:black,drawtext=fontfile=$FONT:fontcolor=white:fontsize=24:x=10:y=12"
    filter+=":text='Varnholt demo  $STARTED  run of $SECONDS_TO_RUN s  $CAMERAS cameras'"
    filter+=",drawtext=fontfile=$FONT:fontcolor=white:fontsize=16:x=10:y=50"
    filter+=":text='refused N\\: requests of the plug-in that the simulated camera refused for their form (0 is right)'"
  fi
  ffmpeg -nostdin -v error -y "${inputs[@]}" -filter_complex "$filter" \
    -frames:v 1 "$OUT/contact-sheet.png" && echo "contact sheet: $OUT/contact-sheet.png"
fi
echo "recordings, events.jsonl, log.txt, Varnholt.xml and settings.xml are in $OUT/"
if [ "$wire_failed" -ne 0 ]; then
  echo "demo: camsim refused requests of the plug-in for their form (\"refused\"; reasons in $OUT/camsim.txt)" >&2
fi
if [ "$failed" -ne 0 ]; then echo "demo: at least one camera delivered no decodable video" >&2; exit 1; fi
if [ "$wire_failed" -ne 0 ]; then exit 1; fi
