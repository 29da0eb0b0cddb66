#!/usr/bin/env bash
# Regenerates the test fixtures in tests/data with Debian's ffmpeg from its test sources.
# The outputs are committed (keep the whole set to a few MB), so unit tests need no ffmpeg.
# Settings are deterministic (one thread, fixed GOPs, no scene-cut detection, bit-exact
# flags), so a rerun with the same ffmpeg gives the same bytes.
#
# tests/data/video (320x240 testsrc2, 25 fps):
#   h264-ip.h264                  Main, no B-frames, IDR every 25, access unit delimiters, 50 frames
#   h264-ipb-sar16x11.h264        High, 3 B-frames, 2 slices a picture, SAR 16:11 (Table E-1 idc 4), 50 frames
#   h264-1080p.h264               High, 1920x1080, 2 B-frames, 10 frames (a full-HD picture size, kept small)
#   h264-ipb-opengop.h264         High, 3 B-frames, open GOPs of 12 (non-IDR I pictures with
#                                 leading B-frames), 25 frames
#   h264-ipb-mbaff.h264           High, 2 B-frames, MBAFF (bottom field order count below top), 25 frames
#   h265-ip.hevc                  Main, no B-frames, 50 frames
#   h265-ipb-sar16x11.hevc        Main, 3 B-frames, AUDs, SAR 16:11 (Table E-1 idc 4), 50 frames
#   h265-ipb-opengop.hevc         Main, 3 B-frames, open GOPs of 12 (CRA pictures with RASL
#                                 pictures), parameter sets before every CRA, 25 frames
#   h265-main10-sar5x4.hevc       Main 10 4:2:0, SAR 5:4 (extended SAR), 10 frames
#   h265-rext444-sar5x4.hevc      Rext 4:4:4 8-bit, SAR 5:4 (extended SAR), 10 frames
#   mpeg4-ip.m4v                  Simple, VOS/VO/VOL + VOPs, no B-frames, 50 frames
#   mpeg4-ipb-sar64x45.m4v        Advanced Simple, 2 B-frames, PAR 64:45 (extended), 50 frames
#   mpeg2-ipb.m2v                 Main, 2 B-frames, GOP 12, 50 frames
#   mpeg2-ip.m2v                  Main, no B-frames, GOP 12, 25 frames
#   mjpeg.mjpeg                   concatenated baseline JPEG pictures, 25 frames
#   mjpeg-rtp.mjpeg               baseline JPEG with the standard Huffman tables of ITU-T T.81
#                                 Annex K (all RFC 2435 can carry), 4:2:0, 10 frames
#   mjpeg-422.mjpeg               the same in 4:2:2 (luma 2x1), made by GStreamer's jpegenc, 10 frames
# tests/data/audio:
#   aac-48k-stereo.aac, aac-44k-mono.aac   AAC-LC in ADTS (no CRC), 2 s
#   aac-8k-mono.aac                        AAC-LC in ADTS (no CRC), 8 kHz mono, 2 s
#   mp2-48k-stereo.mp2                     MPEG-1 Layer II, 128 kbit/s, 2 s
#   sine-8k.alaw, sine-8k.mulaw            raw G.711, 8 kHz mono, 1 s
#   sine-16k-stereo.s16le                  raw 16-bit PCM, 16 kHz stereo, 1 s
#   sine-11k-mono.s16le                    raw 16-bit PCM, 11 kHz mono, 1 s (a rate FLV declares)
# Tests ask ffprobe at run time for frame counts and key frames rather than trusting a list.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p tests/data/audio tests/data/video
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
v=tests/data/video
a=tests/data/audio
src="testsrc2=size=320x240:rate=25"
exact=(-flags +bitexact -fflags +bitexact)

x264=(-c:v libx264 -threads 1 -preset veryfast -g 25 -keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p)
ff -f lavfi -i "$src:duration=2" "${x264[@]}" -profile:v main -bf 0 -x264-params aud=1 \
   "${exact[@]}" -f h264 $v/h264-ip.h264
ff -f lavfi -i "$src:duration=2" -vf setsar=16/11 "${x264[@]}" -profile:v high -bf 3 \
   -x264-params slices=2 "${exact[@]}" -f h264 $v/h264-ipb-sar16x11.h264
ff -f lavfi -i "$src:duration=1" "${x264[@]}" -g 12 -keyint_min 12 -profile:v high -bf 3 \
   -x264-params open-gop=1 "${exact[@]}" -f h264 $v/h264-ipb-opengop.h264
ff -f lavfi -i "$src:duration=1" "${x264[@]}" -profile:v high -bf 2 -flags +ildct+ilme \
   -x264-params tff=1 "${exact[@]}" -f h264 $v/h264-ipb-mbaff.h264

ff -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=0.4" "${x264[@]}" -profile:v high -bf 2 \
   -crf 32 "${exact[@]}" -f h264 $v/h264-1080p.h264

x265=(-c:v libx265 -threads 1 -preset veryfast)
x265p="log-level=error:pools=none:frame-threads=1:keyint=25:min-keyint=25:scenecut=0"
ff -f lavfi -i "$src:duration=2" "${x265[@]}" -x265-params "$x265p:bframes=0" -pix_fmt yuv420p \
   "${exact[@]}" -f hevc $v/h265-ip.hevc
ff -f lavfi -i "$src:duration=2" "${x265[@]}" -x265-params "$x265p:bframes=3:sar=4:aud=1" \
   -pix_fmt yuv420p "${exact[@]}" -f hevc $v/h265-ipb-sar16x11.hevc
ff -f lavfi -i "$src:duration=1" "${x265[@]}" \
   -x265-params "${x265p/keyint=25:min-keyint=25/keyint=12:min-keyint=12}:bframes=3:open-gop=1:repeat-headers=1" \
   -pix_fmt yuv420p "${exact[@]}" -f hevc $v/h265-ipb-opengop.hevc
ff -f lavfi -i "$src:duration=0.4" -vf setsar=5/4 "${x265[@]}" -x265-params "$x265p:bframes=0" \
   -pix_fmt yuv420p10le "${exact[@]}" -f hevc $v/h265-main10-sar5x4.hevc
ff -f lavfi -i "$src:duration=0.4" -vf setsar=5/4 "${x265[@]}" -x265-params "$x265p:bframes=0" \
   -pix_fmt yuv444p "${exact[@]}" -f hevc $v/h265-rext444-sar5x4.hevc

ff -f lavfi -i "$src:duration=2" -c:v mpeg4 -threads 1 -bf 0 -g 25 -q:v 8 "${exact[@]}" \
   -f m4v $v/mpeg4-ip.m4v
ff -f lavfi -i "$src:duration=2" -vf setsar=64/45 -c:v mpeg4 -threads 1 -bf 2 -g 25 -q:v 8 \
   "${exact[@]}" -f m4v $v/mpeg4-ipb-sar64x45.m4v
ff -f lavfi -i "$src:duration=2" -c:v mpeg2video -threads 1 -bf 2 -g 12 -q:v 8 "${exact[@]}" \
   -f mpeg2video $v/mpeg2-ipb.m2v
ff -f lavfi -i "$src:duration=1" -c:v mpeg2video -threads 1 -bf 0 -g 12 -q:v 8 "${exact[@]}" \
   -f mpeg2video $v/mpeg2-ip.m2v
ff -f lavfi -i "$src:duration=1" -c:v mjpeg -threads 1 -q:v 10 -pix_fmt yuvj420p "${exact[@]}" \
   -f mjpeg $v/mjpeg.mjpeg

ff -f lavfi -i "$src:duration=0.4" -c:v mjpeg -threads 1 -q:v 10 -huffman default \
   -pix_fmt yuvj420p "${exact[@]}" -f mjpeg $v/mjpeg-rtp.mjpeg
# ffmpeg's 4:2:2 JPEG samples chroma 1x2 under 2x2 luma, which RFC 2435 cannot describe.
gst-launch-1.0 -q videotestsrc pattern=smpte num-buffers=10 \
   ! video/x-raw,format=Y42B,width=320,height=240,framerate=25/1 ! jpegenc quality=60 \
   ! filesink location=$v/mjpeg-422.mjpeg

ff -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" -ac 2 -c:a aac -b:a 64k \
   "${exact[@]}" -f adts $a/aac-48k-stereo.aac
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -ac 1 -c:a aac -b:a 48k \
   "${exact[@]}" -f adts $a/aac-44k-mono.aac
ff -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=2" -ac 1 -c:a aac -b:a 16k \
   "${exact[@]}" -f adts $a/aac-8k-mono.aac
ff -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" -ac 2 -c:a mp2 -b:a 128k \
   "${exact[@]}" -f mp2 $a/mp2-48k-stereo.mp2

# One second of raw G.711 and PCM: 8 kHz mono G.711, 16 kHz stereo 16-bit PCM.
ff -f lavfi -i "sine=frequency=1000:sample_rate=8000:duration=1" -ac 1 -f alaw $a/sine-8k.alaw
ff -f lavfi -i "sine=frequency=1000:sample_rate=8000:duration=1" -ac 1 -f mulaw $a/sine-8k.mulaw
ff -f lavfi -i "sine=frequency=500:sample_rate=16000:duration=1" -ac 2 -f s16le $a/sine-16k-stereo.s16le
ff -f lavfi -i "sine=frequency=500:sample_rate=11000:duration=1" -ac 1 -f s16le $a/sine-11k-mono.s16le
ls -l $v $a
