#!/usr/bin/env bash
# Writes the seed streams of the decoder and AVI fuzzers with Debian's ffmpeg
# (its libx264 encoder): tiny Annex-B streams and AVI files holding them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
avi="$here/../avi_file/corpus"
enc() { ffmpeg -nostdin -v error -y "$@"; }
enc -f lavfi -i testsrc2=s=64x48:r=5 -frames:v 4 -c:v libx264 -g 2 -bf 0 -x264-params log=-1 \
  -f h264 "$here/corpus/testsrc_64x48.h264"
enc -f lavfi -i testsrc2=s=48x32:r=5 -frames:v 3 -c:v libx264 -profile:v baseline -x264-params log=-1 \
  -f h264 "$here/corpus/baseline_48x32.h264"
enc -f lavfi -i testsrc2=s=64x48:r=5 -frames:v 3 -c:v libx264 -pix_fmt yuv444p -x264-params log=-1 \
  -f h264 "$here/corpus/yuv444_64x48.h264"
enc -i "$here/corpus/testsrc_64x48.h264" -f lavfi -i sine=r=8000:d=0.5 -shortest -c:v copy \
  -c:a pcm_mulaw -ac 1 "$avi/ffmpeg_mulaw.avi"
# Our own layout, written independently of the C++ writer.
/usr/bin/python3 "$here/../avi_file/make_seed.py" "$here/corpus/testsrc_64x48.h264" "$avi/layout.avi"
