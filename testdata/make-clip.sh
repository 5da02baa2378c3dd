#!/bin/sh
# Makes the H.264 test clips that camsim streams.
#
#   testdata/make-clip.sh            small clip, committed: clip-320x240-25fps.h264
#   testdata/make-clip.sh slices     the small clip with four slices per frame, committed:
#                                    clip-320x240-25fps-4slices.h264
#   testdata/make-clip.sh resized    the small clip's pattern at 176x144, committed:
#                                    clip-176x144-25fps.h264 (the picture size camsim's
#                                    size-change framing changes to)
#   testdata/make-clip.sh bench      1280x720, about 2 Mbit/s, for benchmarks (not committed)
#   testdata/make-clip.sh KIND PATH  either kind, written to PATH
#   testdata/make-clip.sh camera PATH N
#                                    the small clip with "CAMERA N" written across it, for
#                                    the demo (one clip per camera); where FFmpeg cannot draw
#                                    text (no drawtext filter or no DejaVu font) the pattern's
#                                    hue is turned by N x 90 degrees instead
#
# The clips are raw Annex B H.264, baseline profile, one slice per frame (so each
# access unit is a single slice NAL unit; four for the slices clip), an IDR frame every 25 frames with scene-cut
# detection off, 25 frames per second, 4 seconds (100 frames). The picture is FFmpeg's
# synthetic test pattern, so the clip is reproducible on any machine with FFmpeg and
# libx264; encoding runs on one thread so the output does not depend on the core count.
set -eu

kind=${1:-small}
here=$(cd "$(dirname "$0")" && pwd)

case "$kind" in
  small)
    size=320x240
    rate="-b:v 80k -maxrate 120k -bufsize 120k"
    out=${2:-$here/clip-320x240-25fps.h264}
    ;;
  slices)
    size=320x240
    rate="-b:v 80k -maxrate 120k -bufsize 120k"
    slices=4
    out=${2:-$here/clip-320x240-25fps-4slices.h264}
    ;;
  resized)
    size=176x144
    rate="-b:v 40k -maxrate 60k -bufsize 60k"
    out=${2:-$here/clip-176x144-25fps.h264}
    ;;
  bench)
    size=1280x720
    rate="-b:v 2M -maxrate 2M -bufsize 2M"
    out=${2:-$here/clip-1280x720-25fps-2mbit.h264}
    ;;
  camera)
    size=320x240
    rate="-b:v 80k -maxrate 120k -bufsize 120k"
    out=${2:?camera clip needs OUTPUT and NUMBER}
    number=${3:?camera clip needs NUMBER}
    font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
    if [ -r "$font" ] && ffmpeg -hide_banner -filters 2>/dev/null | grep -q ' drawtext '; then
      label="drawbox=x=0:y=ih/2-40:w=iw:h=80:color=black@0.7:t=fill,"
      label="${label}drawtext=fontfile=$font:text='CAMERA $number':fontsize=44:fontcolor=white:"
      label="${label}x=(w-text_w)/2:y=(h-text_h)/2"
    else
      label="hue=h=$((number * 90))"
    fi
    ;;
  *)
    echo "usage: $0 [small|slices|resized|bench|camera] [OUTPUT] [NUMBER]" >&2
    exit 2
    ;;
esac

# shellcheck disable=SC2086  # $rate is a list of options
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=$size:rate=25" -t 4 \
  ${label:+-vf} ${label:+"$label"} -an -c:v libx264 -threads 1 -profile:v baseline -pix_fmt yuv420p \
  $rate \
  -x264-params "keyint=25:min-keyint=25:scenecut=0:slices=${slices:-1}:sliced-threads=0:aud=0" \
  -fflags +bitexact -flags:v +bitexact \
  -f h264 "$out"

echo "wrote $out ($(wc -c < "$out") bytes)"
