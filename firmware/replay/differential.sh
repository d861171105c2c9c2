#!/bin/sh
# The differential run: the replay script through the command handler built for the host and
# built for the 8051 (run under the s51 simulator), transcripts compared byte for byte.
#   firmware/replay/differential.sh HOST_RUNNER IMAGE_8051 WORK_DIR
set -eu
host=$1
image=$2
work=$3
mkdir -p "$work"
rm -f "$work/host.transcript" "$work/8051.transcript"
"$host" > "$work/host.transcript"
# s51 writes its output file completely only when it quits through its command console.
printf 'run\nquit\n' |
  s51 -t 8052 -I "if=xram[0xffff],out=$work/8051.transcript" "$image" > "$work/s51.log" 2>&1
# The script ends with its end operation: a transcript without it stopped on the way.
last=$(tail -c 1 "$work/host.transcript" | od -An -tx1 | tr -d ' ')
if [ "$last" != "00" ]; then
  echo "differential: the host run did not reach the end of the script" >&2
  exit 1
fi
if ! cmp "$work/host.transcript" "$work/8051.transcript"; then
  echo "differential: the 8051 build's transcript differs from the host build's" >&2
  exit 1
fi
echo "differential: transcripts identical ($(wc -c < "$work/host.transcript") bytes)"
