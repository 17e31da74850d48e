#!/usr/bin/env bash
# Runs every host example in examples/hosts at frozen times (libfaketime, in
# Europe/Berlin) on the sample calendars, the calendars here and stubbed
# replies, and compares what each prints with expected/<example>.txt.
#   tests/hosts/run.sh            check (CALPEEK: the binary, build/calpeek)
#   tests/hosts/run.sh --update   rewrite the expected files
set -euo pipefail
cd "$(dirname "$0")/../.."

update=false
[ "${1:-}" = --update ] && update=true
calpeek=$(realpath "${CALPEEK:-build/calpeek}")
here=$PWD/tests/hosts
samples=$PWD/examples/calendars
export TZ=Europe/Berlin LC_ALL=C.UTF-8
unset CALPEEK_SOON BLOCK_BUTTON
# By its path: one case runs the examples with a PATH that lacks jq.
faketime=$(command -v faketime)

tmp=$(mktemp -d)
trap 'chmod -R u+rwx "$tmp"; rm -rf "$tmp"' EXIT
# Open to all: the denied case runs calpeek as nobody when this runs as root.
chmod 755 "$tmp"
mkdir "$tmp/bin" "$tmp/darwin" "$tmp/empty" "$tmp/unreadable" "$tmp/home" "$tmp/no-jq"
chmod 000 "$tmp/unreadable"

# Stubs. xdg-open reports on descriptor 9, which stays open in the background
# until it is done, so the reader below waits for it.
cat >"$tmp/bin/xdg-open" <<'EOF'
#!/bin/sh
printf 'xdg-open %s\n' "$*" >&9
EOF
cat >"$tmp/stub" <<'EOF'
#!/bin/sh
printf '%s\n' "$STUB_REPLY"
EOF
printf '#!/bin/sh\necho Darwin\n' >"$tmp/darwin/uname"
chmod 755 "$tmp/bin/xdg-open" "$tmp/stub" "$tmp/darwin/uname"
export PATH="$tmp/bin:$PATH"

# Root reads any folder: the unreadable one needs calpeek run as nobody.
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
denied_calpeek=$calpeek
if [ "$(id -u)" -eq 0 ]; then
  cp "$calpeek" "$tmp/calpeek"
  chmod 755 "$tmp/calpeek"
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${as_nobody[*]}" "$tmp/calpeek" >"$tmp/calpeek-as-nobody"
  chmod 755 "$tmp/calpeek-as-nobody"
  denied_calpeek=$tmp/calpeek-as-nobody
  if ! "$denied_calpeek" status >/dev/null 2>&1; then
    echo "tests/hosts: cannot run calpeek as nobody here; the denied case uses a stubbed reply" >&2
    denied_calpeek=stub
  fi
fi

"$faketime" -f '2024-06-04 09:18:00' date +%s | grep -qx 1717485480 ||
  { echo "tests/hosts: faketime does not freeze the clock here" >&2; exit 1; }

failed=0
transcript=

# run NAME TIME ENV... -- ARGS...: one run of $example at 2024-06-04 TIME
# (Berlin), with the variables ENV set; its output, errors and any link opened.
run() {
  local name=$1 time=$2 environment=() out opened
  shift 2
  while [ "$1" != -- ]; do environment+=("$1"); shift; done
  shift
  opened=$( { env "${environment[@]}" "$faketime" -f "2024-06-04 $time" \
                "examples/hosts/$example" "$@" >"$tmp/out" 2>&1 || echo "exit $?" >>"$tmp/out"; } 9>&1)
  out=$(sed -e "s|$calpeek|\$CALPEEK|g" -e "s|$tmp|\$TMP|g" "$tmp/out")
  transcript+="== $name"$'\n'"$out"$'\n'
  if [ -n "$opened" ]; then transcript+="$opened"$'\n'; fi
}

# The same cases for every example.
cases() {
  local cp="CALPEEK=$calpeek" stub="CALPEEK=$tmp/stub"
  run "in 12 min" 09:18:00 "$cp" "CALPEEK_CALENDARS=$samples" --
  run "in progress" 12:40:00 "$cp" "CALPEEK_CALENDARS=$samples" --
  run "later today" 13:30:00 "$cp" "CALPEEK_CALENDARS=$samples" --
  run "tomorrow" 19:00:00 "$cp" "CALPEEK_CALENDARS=$samples" --
  run "hostile title in 2.5 min, over one in progress" 10:57:30 "$cp" "CALPEEK_CALENDARS=$here/calendars" --
  run "non-ASCII title with a line break, in progress" 12:10:00 "$cp" "CALPEEK_CALENDARS=$here/calendars" --
  run "line and paragraph separators and bidirectional controls, a link ending in a backslash" 15:50:00 \
    "$cp" "CALPEEK_CALENDARS=$here/separators" --
  run "nothing coming" 09:18:00 "$cp" "CALPEEK_CALENDARS=$tmp/empty" --
  run "notDetermined: no calendars folder" 09:18:00 -u CALPEEK_CALENDARS -u XDG_DATA_HOME "$cp" "HOME=$tmp/home" --
  run "notDetermined: CALPEEK_CALENDARS names nothing that exists" 09:18:00 "$cp" "CALPEEK_CALENDARS=$tmp/nonexistent" --
  run "notDetermined: a ~ left in CALPEEK_CALENDARS" 09:18:00 "$cp" "CALPEEK_CALENDARS=~/calendars" --
  if [ "$denied_calpeek" = stub ]; then
    run "denied: unreadable calendars folder" 09:18:00 "$stub" 'STUB_REPLY={"status":"denied","events":[]}' --
  else
    run "denied: unreadable calendars folder" 09:18:00 "CALPEEK=$denied_calpeek" "CALPEEK_CALENDARS=$tmp/unreadable" --
  fi
  for status in restricted writeOnly unknown; do
    run "$status" 09:18:00 "$stub" "STUB_REPLY={\"status\":\"$status\",\"events\":[]}" --
  done
  run "a reply without status" 09:18:00 "$stub" 'STUB_REPLY={}' --
  run "calpeek missing" 09:18:00 "CALPEEK=$tmp/nonexistent/calpeek" --
  run "jq missing" 09:18:00 "$cp" "CALPEEK_CALENDARS=$samples" "PATH=$tmp/no-jq" --
}

check() {
  local expected=$here/expected/${1%.sh}.txt
  if $update; then
    printf '%s' "$transcript" >"$expected"
  elif ! diff -u "$expected" <(printf '%s' "$transcript"); then
    echo "tests/hosts: $1 printed something else (above: - expected, + printed)" >&2
    failed=1
  fi
  transcript=
}

example="calpeek-waybar"
cases
run "click on the hostile title" 10:57:30 "CALPEEK=$calpeek" "CALPEEK_CALENDARS=$here/calendars" -- --open
run "click on one without a link" 12:40:00 "CALPEEK=$calpeek" "CALPEEK_CALENDARS=$samples" -- --open
run "click on a link ending in a backslash" 15:50:00 "CALPEEK=$calpeek" "CALPEEK_CALENDARS=$here/separators" -- --open
run "click without jq" 10:57:30 "CALPEEK=$calpeek" "CALPEEK_CALENDARS=$here/calendars" "PATH=$tmp/no-jq" -- --open
check $example

example="calpeek-i3blocks"
cases
run "click on the hostile title" 10:57:30 "CALPEEK=$calpeek" "CALPEEK_CALENDARS=$here/calendars" BLOCK_BUTTON=1 --
run "click on one without a link" 12:40:00 "CALPEEK=$calpeek" "CALPEEK_CALENDARS=$samples" BLOCK_BUTTON=1 --
run "right click" 10:57:30 "CALPEEK=$calpeek" "CALPEEK_CALENDARS=$here/calendars" BLOCK_BUTTON=3 --
run "click on a link ending in a backslash" 15:50:00 "CALPEEK=$calpeek" "CALPEEK_CALENDARS=$here/separators" BLOCK_BUTTON=1 --
run "click without jq" 10:57:30 "CALPEEK=$calpeek" "CALPEEK_CALENDARS=$here/calendars" "PATH=$tmp/no-jq" BLOCK_BUTTON=1 --
check $example

example="calpeek-tmux"
cases
run "macOS, notDetermined" 09:18:00 "CALPEEK=$tmp/stub" 'STUB_REPLY={"status":"notDetermined","events":[]}' "PATH=$tmp/darwin:$PATH" --
run "macOS, denied" 09:18:00 "CALPEEK=$tmp/stub" 'STUB_REPLY={"status":"denied","events":[]}' "PATH=$tmp/darwin:$PATH" --
check $example

example="calpeek.1m.sh"
cases
check $example

echo "+ shellcheck"
shellcheck examples/hosts/calpeek-waybar examples/hosts/calpeek-i3blocks \
  examples/hosts/calpeek-tmux examples/hosts/calpeek.1m.sh tests/hosts/run.sh || failed=1

[ "$failed" -eq 0 ] && echo "tests/hosts: all examples print what is expected"
exit "$failed"
