#!/bin/bash
# ostrelin-printer as a Linux user meets it: a private CUPS (its own configuration, spool and socket)
# adds the printer as a driverless queue; lp -o raw of an HPGL file gives the job ostrelin print gives,
# and lp of a PNG image the job ostrelin render gives (CUPS passes PNG to a printer that takes it).
# Usage: run_cups_test.sh PRINTER_PROGRAM OSTRELIN_PROGRAM SOURCE_DIR
# Exit status 77 (skipped) when CUPS (cups, cups-client: make deps installs them), PAPPL or ipptool is
# missing.
set -euo pipefail

PRINTER=${1:-}
OSTRELIN=$2
SOURCE=$3
HERE=$SOURCE/tests/printer
PATH=$PATH:/usr/sbin
for program in cupsd lpadmin lp lpstat ipptool; do
  command -v "$program" >/dev/null 2>&1 || { echo "SKIP: $program is not installed (cups, cups-client, cups-ipp-utils)"; exit 77; }
done
if [ -z "$PRINTER" ] || [ ! -x "$PRINTER" ]; then
  echo "SKIP: ostrelin-printer was not built (PAPPL, libpappl-dev, is not installed)"
  exit 77
fi

# Under AddressSanitizer, leaks of PAPPL and libcups themselves are known and left out.
export LSAN_OPTIONS="suppressions=$HERE/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# CUPS runs its backends as the user lp: the work directory must be theirs to read.
W=$(mktemp -d /tmp/ostrelin-cups-test.XXXXXX)
chmod 755 "$W"
SRV=""
CUPSD=""
cleanup() {
  if [ -n "$CUPSD" ] && kill -0 "$CUPSD" 2>/dev/null; then kill -TERM "$CUPSD"; wait "$CUPSD" || true; fi
  if [ -n "$SRV" ] && kill -0 "$SRV" 2>/dev/null; then kill -TERM "$SRV"; wait "$SRV" || true; fi
  rm -rf "$W"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for log in "$W/log" "$W/cups/error_log"; do [ -f "$log" ] && { echo "--- $log (tail)"; tail -n 30 "$log"; }; done
  exit 1
}
mkdir -p "$W/profiles" "$W/spool" "$W/state" "$W/out" "$W/ref" "$W/cups/spool/tmp" "$W/cups/cache" "$W/cups/state" \
  "$W/cups/ppd"
chmod 777 "$W/out"
"$OSTRELIN" settings defaults |
  sed -e 's/"plateWidthMicrometres": 600000/"plateWidthMicrometres": 100000/' \
      -e 's/"plateHeightMicrometres": 300000/"plateHeightMicrometres": 60000/' > "$W/profiles/bench.json"

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local port
  for _ in $(seq 20); do
    port=$((20000 + RANDOM % 20000))
    port_in_use "$port" || { echo "$port"; return; }
  done
  fail "no free port"
}
PORT=$(free_port)
"$PRINTER" server -o server-port="$PORT" -o listen-hostname=127.0.0.1 -o spool-directory="$W/spool" \
  -o state-directory="$W/state" -o profiles-directory="$W/profiles" -o log-file="$W/log" -o log-level=info \
  -o server-options=no-tls &
SRV=$!
for _ in $(seq 100); do
  ipptool -q -T 2 "ipp://127.0.0.1:$PORT/ipp/system" "$HERE/ready.test" 2>/dev/null && break
  kill -0 "$SRV" 2>/dev/null || fail "the printer application ended at start"
  sleep 0.1
done
"$PRINTER" add -d engraver -m bench -v "file://$W/out?ext=job" -u "ipp://127.0.0.1:$PORT/ipp/system" ||
  fail "cannot add the printer"

# A CUPS of our own: configuration, spool, cache and socket under $W.
CUPS_PORT=$(free_port)
cat > "$W/cups/cupsd.conf" <<CONF
Listen 127.0.0.1:$CUPS_PORT
Listen $W/cups/cups.sock
LogLevel info
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat > "$W/cups/cups-files.conf" <<CONF
ServerRoot $W/cups
RequestRoot $W/cups/spool
TempDir $W/cups/spool/tmp
CacheDir $W/cups/cache
StateDir $W/cups/state
ErrorLog $W/cups/error_log
AccessLog $W/cups/access_log
PageLog $W/cups/page_log
CONF
cupsd -f -c "$W/cups/cupsd.conf" -s "$W/cups/cups-files.conf" &
CUPSD=$!
export CUPS_SERVER=$W/cups/cups.sock
for _ in $(seq 100); do
  lpstat -r 2>/dev/null | grep -q "scheduler is running" && break
  kill -0 "$CUPSD" 2>/dev/null || fail "cupsd ended at start"
  sleep 0.1
done
lpstat -r | grep -q "scheduler is running" || fail "cupsd does not answer"

lpadmin -p engraver -E -v "ipp://127.0.0.1:$PORT/ipp/print/engraver" -m everywhere ||
  fail "lpadmin could not add the driverless queue"

# wait_for FILE: until the job's output file is complete (the queue is idle and the file exists).
wait_for() {
  for _ in $(seq 300); do
    if [ -s "$1" ] && lpstat -o engraver 2>/dev/null | grep -q . ; then sleep 0.1; continue; fi
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  fail "no $1; jobs: $(lpstat -W all -o 2>&1 | tail -n 3)"
}

HPGL=$HERE/drawing.hpgl
"$OSTRELIN" print "$HPGL" --settings "$W/profiles/bench.json" --printer engraver -o "$W/ref/drawing.job" 2>/dev/null
lp -d engraver -t drawing -o raw "$HPGL" > /dev/null || fail "lp -o raw refused the HPGL file"
wait_for "$W/out/drawing.job"
cmp -s "$W/out/drawing.job" "$W/ref/drawing.job" || fail "lp -o raw of the HPGL file is not ostrelin print's job"

PHOTO=$SOURCE/examples/sample-photo.png
lp -d engraver -t photo "$PHOTO" > /dev/null || fail "lp refused the PNG image"
wait_for "$W/out/photo.job"
"$OSTRELIN" render --grey --image "$PHOTO" --settings "$W/profiles/bench.json" -o "$W/ref/photo.job" 2>/dev/null
cmp -s "$W/out/photo.job" "$W/ref/photo.job" || fail "lp of the PNG image is not ostrelin render's job"
"$OSTRELIN" info "$W/out/photo.job" > "$W/photo.info" || fail "ostrelin info cannot read the photo's job"
echo "ostrelin-printer through CUPS: all checks passed ($(grep -m1 '^time' "$W/photo.info"))"
