#!/bin/bash
# ostrelin-printer end to end: a server on a free loopback port with its own state, spool and profiles
# directories, printers with file:// devices, jobs through ipptool, and a clean shutdown.
# Usage: run_printer_test.sh PRINTER_PROGRAM OSTRELIN_PROGRAM SOURCE_DIR
# Exit status 77 (skipped) only when PAPPL (hence the program) or ipptool is missing.
set -euo pipefail

PRINTER=${1:-}
OSTRELIN=$2
SOURCE=$3
HERE=$SOURCE/tests/printer
if [ -z "$PRINTER" ] || [ ! -x "$PRINTER" ]; then
  echo "SKIP: ostrelin-printer was not built (PAPPL, libpappl-dev, is not installed)"
  exit 77
fi
if ! command -v ipptool >/dev/null 2>&1; then
  echo "SKIP: ipptool (cups-ipp-utils) is not installed"
  exit 77
fi

# Under AddressSanitizer, leaks of PAPPL and libcups themselves are known and left out.
export LSAN_OPTIONS="suppressions=$HERE/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

W=$(mktemp -d "${TMPDIR:-/tmp}/ostrelin-printer-test.XXXXXX")
SRV=""
cleanup() {
  if [ -n "$SRV" ] && kill -0 "$SRV" 2>/dev/null; then kill -TERM "$SRV"; wait "$SRV" || true; fi
  rm -rf "$W"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$W/log" ] && { echo "--- server log (tail)"; tail -n 40 "$W/log"; }
  exit 1
}
mkdir -p "$W/spool" "$W/state" "$W/profiles" "$W/out1" "$W/out2" "$W/out3" "$W/ref" "$W/home"
export HOME=$W/home

# Profiles: "bench" (a small plate, so raster pages stay small), one that does not parse, and the
# built-in "default". Job options at the profile's values change nothing.
"$OSTRELIN" settings defaults |
  sed -e 's/"plateWidthMicrometres": 600000/"plateWidthMicrometres": 100000/' \
      -e 's/"plateHeightMicrometres": 300000/"plateHeightMicrometres": 60000/' > "$W/profiles/bench.json"
grep -q '"plateWidthMicrometres": 100000' "$W/profiles/bench.json" || fail "bench profile not made"
sed 's/"powerPercent": 50/"powerPercent": 80/' "$W/profiles/bench.json" > "$W/ref/bench-power80.json"
sed -e 's/"speedMmPerS": 100/"speedMmPerS": 40/' -e 's/"passes": 1/"passes": 2/' "$W/profiles/bench.json" \
  > "$W/ref/bench-slow2.json"
sed 's/"a4Halftone": 0/"a4Halftone": 1/' "$W/profiles/bench.json" > "$W/profiles/halftone.json"
grep -q '"a4Halftone": 1' "$W/profiles/halftone.json" || fail "halftone profile not made"
# "pair": bench for HPGL, with pair.render.json (bench turned another way) for pictures.
cp "$W/profiles/bench.json" "$W/profiles/pair.json"
sed 's/"orientation": [0-9]*/"orientation": 4/' "$W/profiles/bench.json" > "$W/profiles/pair.render.json"
grep -q '"orientation": 4' "$W/profiles/pair.render.json" || fail "pair.render.json not made"
printf '{ "machineKind": 1,\n' > "$W/profiles/broken.json"
BAD_MESSAGE=$("$OSTRELIN" settings show "$W/profiles/broken.json" 2>&1 >/dev/null | sed 's/^ostrelin: //') || true
[ -n "$BAD_MESSAGE" ] || fail "ostrelin settings accepted the broken profile"

# The drivers: every good profile and the built-in default, the broken one left out with its message.
"$PRINTER" drivers -o profiles-directory="$W/profiles" -o private-server=true -o log-file="$W/drivers.log" \
  > "$W/drivers" 2> "$W/drivers.err" || fail "drivers: $(cat "$W/drivers.err")"
grep -q '^bench ' "$W/drivers" || fail "driver bench missing: $(cat "$W/drivers")"
grep -q '^default ' "$W/drivers" || fail "driver default missing"
if grep -q '^broken \|^pair.render ' "$W/drivers"; then fail "a broken or rendering-road profile became a driver"; fi
grep -q '^pair ' "$W/drivers" || fail "driver pair missing"
grep -qF "$BAD_MESSAGE" "$W/drivers.err" || fail "no message \"$BAD_MESSAGE\" for the broken profile"

# A free loopback port.
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for _ in $(seq 20); do
  PORT=$((20000 + RANDOM % 20000))
  port_in_use "$PORT" || break
done
BASE=ipp://127.0.0.1:$PORT
# The local socket of the sub-commands (checked at the end when no other server holds it now).
if [ "$(id -u)" = 0 ]; then SOCKET=/run/ostrelin-printer.sock; else SOCKET=${TMPDIR:-/tmp}/ostrelin-printer$(id -u).sock; fi
SOCKET_BEFORE=""
[ -e "$SOCKET" ] && SOCKET_BEFORE=1
# One malloc arena: the server's address space then follows what it uses (each further arena reserves
# 64 MiB), so that the limit on it in step 7 means what it says.
MALLOC_ARENA_MAX=1 "$PRINTER" server -o server-port="$PORT" -o listen-hostname=127.0.0.1 -o spool-directory="$W/spool" \
  -o state-directory="$W/state" -o profiles-directory="$W/profiles" -o log-file="$W/log" -o log-level=info \
  -o server-options=no-tls &
SRV=$!
ready=""
for _ in $(seq 150); do
  if ipptool -q -T 2 "$BASE/ipp/system" "$HERE/ready.test" 2>/dev/null; then ready=1; break; fi
  kill -0 "$SRV" 2>/dev/null || fail "the server ended at start"
  sleep 0.1
done
[ -n "$ready" ] || fail "no answer to Get-System-Attributes on $BASE/ipp/system"
grep -qF "$BAD_MESSAGE" "$W/log" || fail "the server log lacks the broken profile's message"

"$PRINTER" add -d engraver -m bench -v "file://$W/out1?ext=job" -u "$BASE/ipp/system" ||
  fail "cannot add printer engraver"
"$PRINTER" add -d engraver2 -m default -v "file://$W/out2?ext=job" -u "$BASE/ipp/system" ||
  fail "cannot add printer engraver2"
"$PRINTER" add -d halftone -m halftone -v "file://$W/out3?ext=job" -u "$BASE/ipp/system" ||
  fail "cannot add printer halftone"
"$PRINTER" add -d pair -m pair -v "file://$W/out3?ext=job" -u "$BASE/ipp/system" || fail "cannot add printer pair"
"$PRINTER" add -d engraver3 -m default -v "file://$W/out3?ext=job" -u "$BASE/ipp/system" ||
  fail "cannot add printer engraver3"
[ -s "$W/state/ostrelin-printer.state" ] || fail "no state file in the state directory"
ipptool -q -T 10 "$BASE/ipp/print/engraver" "$HERE/printer-attributes.test" ||
  fail "capabilities of the bench printer: $(ipptool -t -T 10 "$BASE/ipp/print/engraver" "$HERE/printer-attributes.test")"

# print PRINTER JOBNAME FILE FORMAT STATE [NAME=VALUE ...]: prints and waits; the job's message goes to
# $W/JOBNAME.msg. STATE 9 completed, 8 aborted; message=/REGEX/ waits for a message that matches.
print_job() {
  local printer=$1 name=$2 file=$3 format=$4 state=$5
  shift 5
  # Job options at the values of the profiles used here, unless given.
  local vars=(-d power=50 -d speed=100 -d passes=1 -d grey=threshold -d colormode=monochrome -d "message=/./")
  for v in "$@"; do vars+=(-d "$v"); done
  ipptool -T 120 -f "$file" -d filetype="$format" -d jobname="$name" -d state="$state" "${vars[@]}" \
    "$BASE/ipp/print/$printer" "$HERE/print-and-wait.test" > "$W/$name.ipp" 2>&1 ||
    fail "job $name on $printer: $(cat "$W/$name.ipp")"
  # The last line of the table ipptool shows holds the job's message.
  tail -n 1 "$W/$name.ipp" | sed 's/[[:space:]]*$//' > "$W/$name.msg"
}
same_bytes() { cmp -s "$1" "$2" || fail "$1 differs from $2 ($(stat -c %s "$1") and $(stat -c %s "$2") bytes)"; }
# job_line PRINTER NAME: "NAME,STATE,MESSAGE" of the printer's job named NAME, or nothing.
job_line() { ipptool -c -T 10 "$BASE/ipp/print/$1" "$HERE/jobs.test" | grep "^$2," || true; }
# ipp_attribute TAG NAME VALUE: one attribute of an IPP request, as bytes.
ipp_u16() { printf "\\x$(printf %02x $(($1 >> 8)))\\x$(printf %02x $(($1 & 255)))"; }
ipp_attribute() {
  printf "\\x$(printf %02x "$1")"
  ipp_u16 ${#2}
  printf '%s' "$2"
  ipp_u16 ${#3}
  printf '%s' "$3"
}
# cut_upload PRINTER JOBNAME FILE CHUNKS: starts a Print-Job of FILE as HPGL, sent in HTTP chunks of
# 64 KiB, and stops after CHUNKS of them with the connection still open (the process to kill is $CUT).
cut_upload() {
  local uri=$BASE/ipp/print/$1 request=$W/$2.request
  {
    printf '\x02\x00\x00\x02\x00\x00\x00\x01\x01'  # IPP 2.0 Print-Job, request 1, operation attributes
    ipp_attribute 0x47 attributes-charset utf-8
    ipp_attribute 0x48 attributes-natural-language en
    ipp_attribute 0x45 printer-uri "$uri"
    ipp_attribute 0x42 requesting-user-name test
    ipp_attribute 0x42 job-name "$2"
    ipp_attribute 0x49 document-format application/vnd.hp-HPGL
    printf '\x03'
  } > "$request"
  split -b 65536 -a 3 -d "$3" "$W/$2.part."
  rm -f "$W/$2.sent"
  (
    exec 3<>"/dev/tcp/127.0.0.1/$PORT"
    printf 'POST /ipp/print/%s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nContent-Type: application/ipp\r\n' "$1" "$PORT" >&3
    printf 'Transfer-Encoding: chunked\r\n\r\n' >&3
    for part in "$request" $(ls "$W/$2.part."* | head -n "$4"); do
      printf '%x\r\n' "$(stat -c %s "$part")" >&3
      cat "$part" >&3
      printf '\r\n' >&3
      sleep 0.05
    done
    touch "$W/$2.sent"
    exec sleep 120
  ) &
  CUT=$!
}

HPGL=$HERE/drawing.hpgl
# 1. HPGL: the same bytes as ostrelin print through a printer, and the estimate of the job's "TE".
"$OSTRELIN" print "$HPGL" --settings "$W/profiles/bench.json" --printer engraver -o "$W/ref/sample.job" 2>/dev/null
print_job engraver hpgl1 "$HPGL" application/vnd.hp-HPGL 9
same_bytes "$W/out1/hpgl1.job" "$W/ref/sample.job"
SECONDS_TE=$("$OSTRELIN" info --json "$W/ref/sample.job" | sed -n 's/.*"text": "\([0-9]*h [0-9]*m [0-9]*s\)".*/\1/p' | head -n 1)
[ -n "$SECONDS_TE" ] || fail "ostrelin info shows no estimate for the reference job"
grep -qx "Estimated engraving time $SECONDS_TE" "$W/hpgl1.msg" ||
  fail "job message \"$(cat "$W/hpgl1.msg")\", expected the estimate $SECONDS_TE"

# The printer's web page links the preview of its last job, drawn as ostrelin preview draws the job.
http_get() {  # PATH OUTPUT: the body of an HTTP GET on the server; status 1 unless 200 OK
  local response=$W/http-response
  exec 3<>"/dev/tcp/127.0.0.1/$PORT"
  printf 'GET %s HTTP/1.0\r\nHost: localhost\r\nConnection: close\r\n\r\n' "$1" >&3
  cat <&3 > "$response"
  exec 3<&-
  head -n 1 "$response" | grep -q ' 200 ' || return 1
  local length
  length=$(head -c 2000 "$response" | tr -d '\r' | sed -n 's/^Content-Length: //p' | head -n 1)
  if [ -n "$length" ]; then tail -c "$length" "$response" > "$2"; else sed '1,/^\r$/d' "$response" > "$2"; fi
}
http_get /engraver/ "$W/printer-page.html" || fail "GET /engraver/: $(head -n 1 "$W/http-response")"
grep -q 'href="/engraver/preview"' "$W/printer-page.html" || fail "no preview link on the printer's page"
# (the preview is drawn once the job has ended)
for _ in $(seq 100); do http_get /engraver/preview.png "$W/preview.png" && break; sleep 0.1; done
[ -s "$W/preview.png" ] || fail "no preview of the last job: $(head -n 1 "$W/http-response")"
http_get /engraver/preview "$W/preview-page.html" || fail "GET /engraver/preview: $(head -n 1 "$W/http-response")"
grep -q '<img id="preview" src="/engraver/preview.png"' "$W/preview-page.html" || fail "no preview on its page"
"$OSTRELIN" preview "$W/ref/sample.job" -o "$W/ref/sample.png" 2>/dev/null
same_bytes "$W/preview.png" "$W/ref/sample.png"

# 2. HPGL recognised by content, without a page end: the page ends with the document, as
# ostrelin print does; laser-power 80 is the profile's power 80 for this job only.
printf 'IN;SP1;PU0,0;PD4000,0,4000,2000,0,2000,0,0;PU;\n' > "$W/nopage.hpgl"
"$OSTRELIN" print "$W/nopage.hpgl" --settings "$W/ref/bench-power80.json" --printer engraver \
  -o "$W/ref/nopage80.job" 2>/dev/null
print_job engraver nopage80 "$W/nopage.hpgl" application/octet-stream 9 power=80
same_bytes "$W/out1/nopage80.job" "$W/ref/nopage80.job"
"$OSTRELIN" print "$HPGL" --settings "$W/ref/bench-slow2.json" --printer engraver -o "$W/ref/slow2.job" 2>/dev/null
print_job engraver slow2 "$HPGL" application/vnd.hp-HPGL 9 speed=40 passes=2
same_bytes "$W/out1/slow2.job" "$W/ref/slow2.job"
# The options hold for that job only.
print_job engraver again "$HPGL" application/vnd.hp-HPGL 9
same_bytes "$W/out1/again.job" "$W/ref/sample.job"
# A default the operator changed counts for jobs that give no options.
set_power_default() {
  ipptool -T 10 -d power="$1" "$BASE/ipp/print/engraver" "$HERE/set-power-default.test" > "$W/set.ipp" 2>&1 ||
    fail "Set-Printer-Attributes laser-power-default=$1: $(cat "$W/set.ipp")"
}
plain_job() {  # NAME FILE: a job without job options
  ipptool -T 120 -f "$2" -d filetype=application/vnd.hp-HPGL -d jobname="$1" -d state=9 -d "message=/./" \
    "$BASE/ipp/print/engraver" "$HERE/print-plain.test" > "$W/$1.ipp" 2>&1 || fail "job $1: $(cat "$W/$1.ipp")"
}
set_power_default 80
plain_job default80 "$W/nopage.hpgl"
same_bytes "$W/out1/default80.job" "$W/ref/nopage80.job"
set_power_default 50
plain_job default50 "$HPGL"
same_bytes "$W/out1/default50.job" "$W/ref/sample.job"

# 3. The rendering road. PNG: one pixel a dot, the same bytes as ostrelin render (grey rows for
# monochrome, one-bit rows for bi-level); PWG raster and Apple raster through PAPPL's raster callbacks:
# the same page as PNG gives the same job. grey-mode halftone on a threshold profile is the halftone profile's job.
PHOTO=$SOURCE/examples/sample-photo.png
"$OSTRELIN" render --grey --image "$PHOTO" --settings "$W/profiles/bench.json" -o "$W/ref/photo-grey.job" 2>/dev/null
"$OSTRELIN" render --bits --image "$PHOTO" --settings "$W/profiles/bench.json" -o "$W/ref/photo-bits.job" 2>/dev/null
"$OSTRELIN" render --grey --image "$HERE/page.png" --settings "$W/profiles/bench.json" -o "$W/ref/page.job" 2>/dev/null
print_job engraver png-grey "$PHOTO" image/png 9
print_job engraver png-bits "$PHOTO" image/png 9 colormode=bi-level
print_job engraver pwg "$HERE/page.pwg" image/pwg-raster 9
print_job engraver urf "$HERE/page.urf" image/urf 9
same_bytes "$W/out1/png-grey.job" "$W/ref/photo-grey.job"
same_bytes "$W/out1/png-bits.job" "$W/ref/photo-bits.job"
same_bytes "$W/out1/pwg.job" "$W/ref/page.job"
same_bytes "$W/out1/urf.job" "$W/ref/page.job"
# JPEG: PAPPL's own path (the image fitted to the plate) into the raster callbacks.
print_job engraver jpeg "$HERE/page.jpg" image/jpeg 9
for name in png-grey png-bits pwg jpeg; do
  "$OSTRELIN" info "$W/out1/$name.job" > "$W/$name.info" || fail "ostrelin info cannot read $name.job"
  grep -q "Estimated engraving time" "$W/$name.msg" || fail "$name: message \"$(cat "$W/$name.msg")\""
done
print_job engraver png-halftone "$PHOTO" image/png 9 grey=halftone
print_job halftone png-halftone-profile "$PHOTO" image/png 9 grey=halftone
same_bytes "$W/out1/png-halftone.job" "$W/out3/png-halftone-profile.job"
cmp -s "$W/out1/png-grey.job" "$W/out1/png-halftone.job" && fail "grey-mode halftone changed nothing"
# A profile with settings of its own for pictures: HPGL with NAME.json, pictures with NAME.render.json.
"$OSTRELIN" render --grey --image "$PHOTO" --settings "$W/profiles/pair.render.json" -o "$W/ref/photo-turned.job" \
  2>/dev/null
cmp -s "$W/ref/photo-turned.job" "$W/ref/photo-grey.job" && fail "the turned profile changed nothing"
print_job pair pair-hpgl "$HPGL" application/vnd.hp-HPGL 9
print_job pair pair-png "$PHOTO" image/png 9
same_bytes "$W/out3/pair-hpgl.job" "$W/ref/sample.job"
same_bytes "$W/out3/pair-png.job" "$W/ref/photo-turned.job"

# 4. Garbage: aborted with the engine's message, and the next job completes.
# (the same bytes every run: an LCG's high bytes)
awk 'BEGIN { x = 12345; for (i = 0; i < 200000; i++) { x = (x * 1103515245 + 12345) % 2147483648; printf "%c", 1 + int(x / 8388608) % 255 } }' \
  > "$W/garbage.bin"
# The tool refuses such input unless forced; forced, its first line is the engine's message followed by
# where it happened (": FILE, byte N, command ..."), which the printer does not add.
GARBAGE_MESSAGE=$( ("$OSTRELIN" print "$W/garbage.bin" --force --printer engraver -o "$W/ref/garbage.job" 2>&1 || true) |
  head -n 1 | sed -e 's/^ostrelin: //' -e 's/: [^:]*, byte [0-9]*, command .*$//')
print_job engraver garbage "$W/garbage.bin" application/vnd.hp-HPGL 8
grep -qxF "$GARBAGE_MESSAGE" "$W/garbage.msg" ||
  fail "garbage job message \"$(cat "$W/garbage.msg")\", expected \"$GARBAGE_MESSAGE\""
print_job engraver after-garbage "$HPGL" application/vnd.hp-HPGL 9
same_bytes "$W/out1/after-garbage.job" "$W/ref/sample.job"

# Truncated HPGL ends like the tool's job of it; an image larger than the printer takes is refused.
printf 'IN;SP1;PU0,0;PD100,100,20' > "$W/truncated.hpgl"
TRUNCATED_MESSAGE=$( ("$OSTRELIN" print "$W/truncated.hpgl" --printer engraver -o "$W/ref/t.job" 2>&1 ||
  true) | head -n 1 | sed -e 's/^ostrelin: //' -e 's/: [^:]*, byte [0-9]*, command .*$//')
print_job engraver truncated "$W/truncated.hpgl" application/vnd.hp-HPGL 8 "message=/^$TRUNCATED_MESSAGE\$/"
# A document whose last "PG;" is the text of a label left open: the message names the command.
printf 'IN;SP1;PU0,0;LBopen PG;' > "$W/open-label.hpgl"
print_job engraver open-label "$W/open-label.hpgl" application/vnd.hp-HPGL 8 \
  "message=/^The document ended inside a command that no page end follows .document, byte 13, command .LB..[.]$/"
print_job engraver bomb "$HERE/bomb.png" image/png 8 "message=/^The image: 60000 pixels wide; the engine takes grey rows of at most 32772 pixels$/"
print_job engraver tall "$HERE/tall.png" image/png 8 "message=/^The image: damaged PNG image at row/"
print_job engraver after-bad "$HPGL" application/vnd.hp-HPGL 9
same_bytes "$W/out1/after-bad.job" "$W/ref/sample.job"

# A client that disconnects mid-document: the job is aborted with a message saying so (never engraved
# from the part that arrived), nothing of it stays in the spool directory or reaches the device, and the
# next job prints.
awk 'BEGIN { printf "IN;SP1;"; for (i = 0; i < 40000; i++) printf "PU%d,%d;PD%d,%d;", i % 1700, (i * 7) % 1000, (i * 13) % 1700, (i * 3) % 1000; printf "PG;" }' \
  > "$W/long.hpgl"
cut_upload engraver cut "$W/long.hpgl" 3
for _ in $(seq 100); do
  [ -e "$W/cut.sent" ] && break
  kill -0 "$CUT" 2>/dev/null || fail "the cut upload ended before its third chunk"
  sleep 0.1
done
[ -e "$W/cut.sent" ] || fail "the cut upload did not send its chunks"
kill -KILL "$CUT"
wait "$CUT" 2>/dev/null || true
cut_line=""
for _ in $(seq 50); do
  cut_line=$(job_line engraver cut)
  case "$cut_line" in *,aborted,*) break ;; esac
  sleep 0.1
done
[ "$cut_line" = "cut,aborted,The document did not arrive whole: the connection to the client ended after 196608 bytes of it." ] ||
  fail "the cut job: \"$cut_line\""
[ -e "$W/out1/cut.job" ] && fail "the cut document reached the device"
leftover=$(find "$W/spool" -type f -name '*cut*' ! -name '*.ipp' | head -n 5)
[ -z "$leftover" ] || fail "the cut document stayed in the spool directory: $leftover"
print_job engraver after-cut "$HPGL" application/vnd.hp-HPGL 9
same_bytes "$W/out1/after-cut.job" "$W/ref/sample.job"

# 5. A format the printer does not take.
printf '%%PDF-1.4\n%%%%EOF\n' > "$W/doc.pdf"
print_job engraver pdf "$W/doc.pdf" application/pdf 8 "message=/not supported/"
grep -q "not supported" "$W/pdf.msg" || fail "pdf job message \"$(cat "$W/pdf.msg")\""
printf 'Hello, this is plain text.\n' > "$W/text.txt"
print_job engraver text "$W/text.txt" application/octet-stream 8 "message=/not recognised/"
grep -q "not recognised" "$W/text.msg" || fail "text job message \"$(cat "$W/text.msg")\""

# 6. Printers engraving at once give the bytes they give one after the other. (Each printer gets one job
# at a time: PAPPL 1.3.1 may start two jobs submitted at the same instant to one printer together.)
# A larger drawing: a fill and a few thousand strokes, for both machines' plates.
{
  printf 'IN;PS1181,1968;SP1;PU200,200;PM0;PD900,200,900,800,200,800;PM2;FP;SP2;'
  awk 'BEGIN { for (i = 0; i < 3000; i++) printf "PU%d,%d;PD%d,%d;", 100 + i % 1700, 100 + (i * 7) % 1000, 150 + (i * 13) % 1700, 120 + (i * 3) % 1000 }'
  printf 'PG;'
} > "$W/big.hpgl"
BIG=$W/big.hpgl
"$OSTRELIN" print "$BIG" --settings "$W/profiles/bench.json" --printer engraver -o "$W/ref/big-bench.job" 2>/dev/null
"$OSTRELIN" print "$BIG" --printer engraver2 -o "$W/ref/big-default.job" 2>/dev/null
# (the built-in profile "default": the tool's defaults of each road)
"$OSTRELIN" render --grey --image "$SOURCE/examples/sample-logo.png" -o "$W/ref/png-default.job" 2>/dev/null
for round in 1 2; do
  print_job engraver "par$round-a" "$BIG" application/vnd.hp-HPGL 9 &
  A=$!
  print_job engraver2 "par$round-b" "$BIG" application/vnd.hp-HPGL 9 &
  B=$!
  print_job engraver3 "par$round-c" "$SOURCE/examples/sample-logo.png" image/png 9 &
  C=$!
  wait $A || fail "parallel job a"
  wait $B || fail "parallel job b"
  wait $C || fail "parallel job c"
  same_bytes "$W/out1/par$round-a.job" "$W/ref/big-bench.job"
  same_bytes "$W/out2/par$round-b.job" "$W/ref/big-default.job"
  same_bytes "$W/out3/par$round-c.job" "$W/ref/png-default.job"
done

# 7. A page larger than the server's memory: the server's address space is limited to what it uses now
# plus 40 MiB, and a page larger than that limit still engraves (the engine streams the page through
# scratch files); then the next job prints. (AddressSanitizer's shadow memory is far beyond any such
# limit: not under it.)
# (ldd's whole output is read first: with pipefail, grep -q quitting at the first match could end ldd
# with SIGPIPE and fail the test.)
if [[ "$(ldd "$PRINTER" 2>/dev/null)" == *libasan* ]]; then
  echo "SKIP the memory-limited page: the server runs under AddressSanitizer"
else
  # The server at rest runs one thread, its main loop: no job, no client and no preview being drawn
  # (each preview is drawn on a thread of its own after its job has ended: a picture, a stack and the
  # stream's decoding, about 20 MiB). The limit is set at rest, and the next job after the page is sent
  # at rest again, as an operator's next job would come.
  server_at_rest() {
    for _ in $(seq 600); do
      [ "$(sed -n 's/^Threads:[[:space:]]*\([0-9]*\)$/\1/p' "/proc/$SRV/status")" = 1 ] && return 0
      sleep 0.1
    done
    fail "the server does not come to rest (threads: $(ls "/proc/$SRV/task" | wc -l))"
  }
  server_at_rest
  used_kib=$(sed -n 's/^VmSize:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$SRV/status")
  [ -n "$used_kib" ] || fail "no VmSize of the server"
  limit_bytes=$(((used_kib + 40 * 1024) * 1024))
  prlimit --pid "$SRV" --as="$limit_bytes" || fail "cannot limit the server's address space"
  # Pen-down runs of 40000 points (about 360 KB each), repeated past the limit.
  awk 'BEGIN { printf "PD"; for (i = 0; i < 40000; i++) printf "%s%d,%d", i ? "," : "", i % 3000, (i * 7) % 2000; printf ";" }' \
    > "$W/run.hpgl"
  runs=$((limit_bytes / $(stat -c %s "$W/run.hpgl") + 8))
  { printf 'IN;SP1;PU0,0;'; for _ in $(seq "$runs"); do cat "$W/run.hpgl"; done; printf 'PG;'; } > "$W/huge.hpgl"
  rm "$W/run.hpgl"
  [ "$(stat -c %s "$W/huge.hpgl")" -gt "$limit_bytes" ] || fail "the page is not larger than the limit"
  print_job engraver huge "$W/huge.hpgl" application/vnd.hp-HPGL 9 "message=/^Estimated engraving time /"
  [ -s "$W/out1/huge.job" ] || fail "no job for the page larger than the server's memory"
  rm -f "$W/huge.hpgl" "$W/out1/huge.job"
  server_at_rest
  print_job engraver after-huge "$HPGL" application/vnd.hp-HPGL 9
  same_bytes "$W/out1/after-huge.job" "$W/ref/sample.job"
fi

# 8. No document is left in the spool directory once the jobs have ended (PAPPL keeps the attributes of a
# job that was pending at its last state save, *.ipp, until its next save).
leftover=$(find "$W/spool" -type f ! -name '*.ipp' | head -n 5)
[ -z "$leftover" ] || fail "left in the spool directory: $leftover"

# 9. SIGTERM: the server ends cleanly and leaves no process and no spool file behind.
kill -TERM "$SRV"
status=0
wait "$SRV" || status=$?
SERVER_PID=$SRV
SRV=""
[ "$status" = 0 ] || fail "the server ended with status $status on SIGTERM"
leftover=$(find "$W/spool" -type f | head -n 5)
[ -z "$leftover" ] || fail "left in the spool directory after shutdown: $leftover"
if [ -z "$SOCKET_BEFORE" ] && [ -e "$SOCKET" ]; then fail "the server left its socket $SOCKET behind"; fi
kill -0 "$SERVER_PID" 2>/dev/null && fail "the server process $SERVER_PID is still there"
echo "ostrelin-printer: all checks passed"
