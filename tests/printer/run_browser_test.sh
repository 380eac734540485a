#!/bin/bash
# ostrelin-printer's web interface in a real browser: after a job, headless Chromium loads the printer's
# page, follows its preview link, finds the preview image on that page, and decodes the image that the
# page names (a page of this test's own loads it and reports its size); that image is the preview
# ostrelin preview draws of the job.
# Usage: run_browser_test.sh PRINTER_PROGRAM OSTRELIN_PROGRAM SOURCE_DIR
# Exit status 77 (skipped) when Chromium (make test-browser installs it), PAPPL or ipptool is missing.
set -euo pipefail

PRINTER=${1:-}
OSTRELIN=$2
SOURCE=$3
HERE=$SOURCE/tests/printer
if [ -z "$PRINTER" ] || [ ! -x "$PRINTER" ]; then
  echo "SKIP: ostrelin-printer was not built (PAPPL, libpappl-dev, is not installed)"
  exit 77
fi
for program in chromium ipptool; do
  command -v "$program" >/dev/null 2>&1 || { echo "SKIP: $program is not installed (chromium, cups-ipp-utils)"; exit 77; }
done
export LSAN_OPTIONS="suppressions=$HERE/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

W=$(mktemp -d "${TMPDIR:-/tmp}/ostrelin-browser-test.XXXXXX")
SRV=""
cleanup() {
  if [ -n "$SRV" ] && kill -0 "$SRV" 2>/dev/null; then kill -TERM "$SRV"; wait "$SRV" || true; fi
  rm -rf "$W"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$W/log" ] && { echo "--- server log (tail)"; tail -n 30 "$W/log"; }
  exit 1
}
mkdir -p "$W/spool" "$W/state" "$W/profiles" "$W/out" "$W/home" "$W/browser"
export HOME=$W/home

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for _ in $(seq 20); do
  PORT=$((20000 + RANDOM % 20000))
  port_in_use "$PORT" || break
done
BASE=ipp://127.0.0.1:$PORT
WEB=http://127.0.0.1:$PORT
"$PRINTER" server -o server-port="$PORT" -o listen-hostname=127.0.0.1 -o spool-directory="$W/spool" \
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
"$PRINTER" add -d engraver -m default -v "file://$W/out?ext=job" -u "$BASE/ipp/system" || fail "cannot add the printer"
ipptool -T 60 -f "$HERE/drawing.hpgl" -d filetype=application/vnd.hp-HPGL -d jobname=drawing -d state=9 \
  -d "message=/./" "$BASE/ipp/print/engraver" "$HERE/print-plain.test" > "$W/print.ipp" 2>&1 ||
  fail "the job: $(cat "$W/print.ipp")"
"$OSTRELIN" preview "$W/out/drawing.job" -o "$W/expected.png" 2>/dev/null || fail "ostrelin preview of the job"

# browse OUTPUT ARGUMENTS...: headless Chromium, its output (the DOM or nothing) in OUTPUT.
browse() {
  local output=$1
  shift
  timeout 120 chromium --headless --disable-gpu --no-sandbox --no-first-run --user-data-dir="$W/browser" \
    --virtual-time-budget=10000 "$@" > "$output" 2> "$W/chromium.err" ||
    fail "chromium $*: $(tail -n 5 "$W/chromium.err")"
}
# The preview is drawn once the job has ended: the printer's page links it when there is one.
link=""
for _ in $(seq 20); do
  browse "$W/printer.html" --dump-dom "$WEB/engraver/"
  link=$(grep -o 'href="/engraver/preview"' "$W/printer.html" | head -n 1 | sed 's/^href="\(.*\)"$/\1/')
  [ -n "$link" ] && break
  sleep 0.5
done
[ -n "$link" ] || fail "the printer's page in the browser has no preview link"
browse "$W/preview.html" --dump-dom "$WEB$link"
image=$(grep -o '<img id="preview" src="[^"]*"' "$W/preview.html" | sed 's/.*src="\([^"]*\)"$/\1/')
[ -n "$image" ] || fail "the preview page in the browser shows no preview image"

# The browser decodes the image the page names: a page of the test's own loads it and writes its size.
cat > "$W/probe.html" <<EOF
<!DOCTYPE html>
<html><body><p id="size">not loaded</p>
<img src="$WEB$image" onload="document.getElementById('size').textContent = 'loaded ' + this.naturalWidth + 'x' + this.naturalHeight"
     onerror="document.getElementById('size').textContent = 'failed'">
</body></html>
EOF
browse "$W/probe-dom.html" --allow-file-access-from-files --dump-dom "file://$W/probe.html"
shown=$(sed -n 's/.*<p id="size">\([^<]*\)<\/p>.*/\1/p' "$W/probe-dom.html")
# The size ostrelin preview's PNG declares (its header's width and height, big-endian).
expected_size=$(od -An -tu1 -j16 -N8 "$W/expected.png" |
  awk '{ printf "%dx%d", (($1 * 256 + $2) * 256 + $3) * 256 + $4, (($5 * 256 + $6) * 256 + $7) * 256 + $8 }')
[ "$shown" = "loaded $expected_size" ] || fail "the browser shows the preview image as \"$shown\", expected loaded $expected_size"

# And the bytes behind that URL are ostrelin preview's picture of the job.
exec 3<>"/dev/tcp/127.0.0.1/$PORT"
printf 'GET %s HTTP/1.0\r\nHost: localhost\r\nConnection: close\r\n\r\n' "$image" >&3
cat <&3 > "$W/response"
exec 3<&-
length=$(head -c 2000 "$W/response" | tr -d '\r' | sed -n 's/^Content-Length: //p' | head -n 1)
[ -n "$length" ] || fail "no Content-Length for $image"
tail -c "$length" "$W/response" > "$W/served.png"
cmp -s "$W/served.png" "$W/expected.png" || fail "$image is not ostrelin preview's picture of the job"

kill -TERM "$SRV"
wait "$SRV" || fail "the server ended with an error"
SRV=""
echo "ostrelin-printer in Chromium: the printer's page links the preview; the browser shows the $expected_size image"
