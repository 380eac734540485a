#!/bin/bash
# The printer application against the tool on the same input: a 50 MB HPGL page (spool road) and a
# 600 x 300 mm grey plate at 500 dpi (rendering road), each submitted over IPP to a fresh server.
# Prints wall time and peak resident memory of both, the overhead of IPP and PAPPL, and checks that
# the jobs are the same bytes. The IPP time is given twice: as the client sees it (ipptool polls the job's
# state every 0.2 s, which adds up to 0.2 s) and up to the moment the server completed the job (the time
# in its log). Run by hand: bench/printer_bench.sh [BUILD_DIR] (default build); ROUNDS (default 3) runs
# of each, alternating, since other load on the machine shifts single runs; CASES (default "hpgl plate")
# the inputs to run.
set -euo pipefail

SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SOURCE/build}" && pwd)
PRINTER=$BUILD/bin/ostrelin-printer
OSTRELIN=$BUILD/bin/ostrelin
TEST=$SOURCE/tests/printer
W=$(mktemp -d "${TMPDIR:-/tmp}/ostrelin-printer-bench.XXXXXX")
SRV=""
cleanup() {
  if [ -n "$SRV" ] && kill -0 "$SRV" 2>/dev/null; then kill -TERM "$SRV"; wait "$SRV" || true; fi
  rm -rf "$W"
}
trap cleanup EXIT
mkdir -p "$W/profiles" "$W/out"
"$OSTRELIN" settings defaults > "$W/profiles/plate.json"

CASES=${CASES:-hpgl plate}
echo "making the inputs in $W"
if [[ " $CASES " == *" hpgl "* ]]; then
  {
    printf 'IN;SP1;'
    awk 'BEGIN { srand(7); for (i = 0; i < 1920000; i++) printf "PU%d,%d;PD%d,%d;\n", int(rand() * 11000), int(rand() * 5500), int(rand() * 11000), int(rand() * 5500) }'
    printf 'PG;'
  } > "$W/page.hpgl"
fi
python3 "$SOURCE/bench/make_plate_png.py" "$W/plate.png"
ls -l "$W"/page.hpgl "$W/plate.png" 2>/dev/null || true

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# bench NAME FILE FORMAT REFERENCE-COMMAND...: the tool's time and memory, then the server's.
bench() {
  local name=$1 file=$2 format=$3
  shift 3
  /usr/bin/time -f "%e %M" -o "$W/$name.tool" "$@" > /dev/null 2>&1
  read -r tool_s tool_kb < "$W/$name.tool"

  local port
  for _ in $(seq 20); do port=$((20000 + RANDOM % 20000)); port_in_use "$port" || break; done
  rm -rf "$W/spool" "$W/state"
  mkdir -p "$W/spool" "$W/state"
  "$PRINTER" server -o server-port="$port" -o listen-hostname=127.0.0.1 -o spool-directory="$W/spool" \
    -o state-directory="$W/state" -o profiles-directory="$W/profiles" -o log-file="$W/log" \
    -o log-level=info -o server-options=no-tls &
  SRV=$!
  for _ in $(seq 100); do
    ipptool -q -T 2 "ipp://127.0.0.1:$port/ipp/system" "$TEST/ready.test" 2>/dev/null && break
    sleep 0.1
  done
  "$PRINTER" add -d bench -m plate -v "file://$W/out?ext=job" -u "ipp://127.0.0.1:$port/ipp/system"
  local start end
  start=$(date +%s.%N)
  ipptool -T 600 -f "$file" -d filetype="$format" -d jobname="$name" -d state=9 -d power=50 -d speed=100 \
    -d passes=1 -d grey=threshold -d colormode=monochrome -d "message=/./" \
    "ipp://127.0.0.1:$port/ipp/print/bench" "$TEST/print-and-wait.test" > "$W/$name.ipp"
  end=$(date +%s.%N)
  local completed
  completed=$(sed -n 's/^I \[\([0-9T:.-]*Z\)\] \[Job [0-9]*\] Completed.*/\1/p' "$W/log" | tail -n 1)
  completed=$(date -d "$completed" +%s.%N)
  local server_kb
  server_kb=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$SRV/status")
  # Where the time went: receiving the document, then printing it (from the server's log).
  grep -E 'Create-Printer|Received [0-9]+ bytes|Starting print job|Completed|Aborted' "$W/log" |
    sed -n 's/^. \[[0-9-]*T\([0-9:.]*\)Z\] \(.*\)/  \1 \2/p' | tail -n 4
  kill -TERM "$SRV"
  wait "$SRV" || true
  SRV=""
  cmp -s "$W/out/$name.job" "$W/$name.ref" && same="same bytes" || same="DIFFERENT BYTES"
  awk -v n="$name" -v t="$tool_s" -v tk="$tool_kb" -v s="$start" -v e="$end" -v c="$completed" -v sk="$server_kb" \
    -v same="$same" \
    'BEGIN { ipp = e - s; done = c - s; printf "%-6s tool %7.2f s %7.1f MB | IPP %7.2f s (client), %7.2f s (to completion) %7.1f MB (server peak) | overhead %+5.1f %% (client), %+5.1f %% (to completion) | %s\n", n, t, tk / 1024, ipp, done, sk / 1024, (ipp - t) / t * 100, (done - t) / t * 100, same }'
}

for _ in $(seq "${ROUNDS:-3}"); do
  for name in $CASES; do
    case $name in
      hpgl)
        bench hpgl "$W/page.hpgl" application/vnd.hp-HPGL \
          "$OSTRELIN" print "$W/page.hpgl" --settings "$W/profiles/plate.json" --printer bench -o "$W/hpgl.ref" ;;
      plate)
        bench plate "$W/plate.png" image/png \
          "$OSTRELIN" render --grey --image "$W/plate.png" --settings "$W/profiles/plate.json" -o "$W/plate.ref" ;;
      *) echo "no case $name (hpgl, plate)"; exit 2 ;;
    esac
  done
done
