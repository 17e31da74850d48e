#!/usr/bin/env bash
# What a user installs: the man pages pass mandoc's lint and the scripts that
# install and package pass shellcheck, `cmake --install` lays out a stripped
# binary of at most 10 MB, the compressed man pages, the copyright file and
# changelog, and the host scripts, executable; the Debian
# package passes lintian (errors and warnings fail; the info tags left are
# below), names in its copyright file the ICU licence of the ICU linked in,
# recommends jq, and, unpacked, runs on the sample calendars.
#   tests/package.sh [BUILD_DIR]   from anywhere; BUILD_DIR defaults to build-package
# The build directory is configured for Release without tests and built.
#
# lintian's info tags, kept: binary-has-unneeded-section (.comment, which
# cmake's strip leaves), hardening-no-bindnow (binding every symbol at start
# would cost every run; libc is the only shared library),
# spelling-error-in-binary (texts of ICU and libical), and
# package-contains-documentation-outside-usr-share-doc (the host scripts'
# README beside them).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build-package}
max_bytes=$((10 * 1024 * 1024))

failed=0
fail() { echo "FAILED: $*"; failed=1; }

echo "== man pages: mandoc -T lint"
for page in docs/calpeek.1 docs/calpeek-doctor.1; do
  lint=$(mandoc -T lint "$page" 2>&1 || true)
  if [ -n "$lint" ]; then fail "mandoc -T lint $page:"; echo "$lint"; fi
done

echo "== shellcheck: the scripts that install, package and run CI"
shellcheck tools/install-deps .ci/run .ci/fresh-machine tests/package.sh || fail "shellcheck (above)"

echo "== Release build in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALPEEK_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "== cmake --install --prefix $scratch/prefix"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
binary=$scratch/prefix/bin/calpeek
[ -O "$build/install_manifest.txt" ] || fail "configuring left no install_manifest.txt of the user's"
for f in bin/calpeek bin/calpeek-doctor share/man/man1/calpeek.1.gz share/man/man1/calpeek-doctor.1.gz \
  share/doc/calpeek/reply.schema.json share/doc/calpeek/copyright share/doc/calpeek/changelog.gz \
  share/calpeek/hosts/README.md; do
  [ -f "$scratch/prefix/$f" ] || fail "cmake --install did not install $f"
done
for f in examples/hosts/calpeek*; do
  [ -x "$scratch/prefix/share/calpeek/hosts/${f##*/}" ] || fail "cmake --install did not install $f, executable"
done
for page in calpeek calpeek-doctor; do
  cmp -s <(gzip -dc "$scratch/prefix/share/man/man1/$page.1.gz") "docs/$page.1" ||
    fail "share/man/man1/$page.1.gz is not docs/$page.1"
done
if [ -f "$binary" ]; then
  size=$(stat -c %s "$binary")
  echo "installed binary: $size bytes"
  [ "$size" -le "$max_bytes" ] || fail "the installed binary is $size bytes, more than $max_bytes"
  if readelf -S "$binary" | grep -q '\.symtab'; then fail "the installed binary is not stripped"; fi
fi

echo "== cpack -G DEB"
rm -f "$build"/calpeek_*.deb "$build"/calpeek-eds_*.deb
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack -G DEB"; exit 1; }
deb=$(ls "$build"/calpeek_*.deb)
dpkg-deb -I "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
if grep -q '^CALPEEK_STATIC_LIBS:BOOL=ON' "$build/CMakeCache.txt" &&
   [ -n "$(echo "$depends" | tr ',' '\n' | grep -v '^ *libc6 ' || true)" ]; then
  fail "a statically linked package depends on more than libc: $depends"
fi

[ "$(dpkg-deb -f "$deb" Recommends)" = jq ] || fail "the package does not recommend jq"
version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/calpeek/changelog.gz | gzip -dc |
  sed -n '1s/^calpeek (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's latest entry is for ${changelog_version:-nothing}, the package is $version"

echo "== lintian"
# As root it says it would rather not be; that is all it writes to stderr.
lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
  fail "lintian reports errors or warnings (above)"

echo "== the ICU licence in the copyright file is the one of the ICU linked in"
icu_license=/usr/share/icu/$(pkg-config --modversion icu-uc)/LICENSE
if [ -f "$icu_license" ]; then
  /usr/bin/python3 - packaging/copyright "$icu_license" <<'PY' || fail "packaging/copyright: see above"
import sys
paragraphs = open(sys.argv[1], encoding="utf-8").read().split("\n\n")
icu = [p for p in paragraphs if p.startswith("License: Unicode-DFS-2016")][-1]
text = "\n".join("" if line == " ." else line[1:] for line in icu.split("\n")[1:])
expected = "\n".join(line.rstrip() for line in open(sys.argv[2], encoding="utf-8").read().rstrip("\n").split("\n"))
assert text == expected, "its ICU licence differs from " + sys.argv[2]
PY
else
  echo "($icu_license not there: not compared)"
fi

echo "== the unpacked package on examples/calendars"
dpkg-deb -x "$deb" "$scratch/unpacked"
unpacked=$scratch/unpacked/usr/bin/calpeek
status=0
CALPEEK_CALENDARS="$repo/examples/calendars" "$unpacked" events 24 \
  >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
[ ! -s "$scratch/err" ] || fail "standard error: $(head -c 300 "$scratch/err")"
/usr/bin/python3 - "$scratch/out" "$repo/docs/reply.schema.json" <<'PY' || fail "reply: see above"
import json, sys
import jsonschema
text = open(sys.argv[1], encoding="utf-8").read()
assert text.endswith("\n") and text.count("\n") == 1, "not one line: %r" % text[:300]
reply = json.loads(text)
jsonschema.validate(reply, json.load(open(sys.argv[2])), cls=jsonschema.Draft202012Validator)
assert reply["status"] == "authorized", reply
print("one line, valid: %s, %d events" % (reply["status"], len(reply["events"])))
PY
CALPEEK_CALENDARS="$repo/examples/calendars" "$scratch/unpacked/usr/bin/calpeek-doctor" >"$scratch/doctor" ||
  fail "calpeek-doctor on the sample calendars: exit $?"
grep -Eq '^Nothing was left out(\.| but by calpeek.s own rules)' "$scratch/doctor" || fail "calpeek-doctor: $(cat "$scratch/doctor")"

if [ -x "$build/calpeek-eds" ]; then
  echo "== calpeek-eds: installed, its own package, found by the unpacked calpeek"
  [ -x "$scratch/prefix/libexec/calpeek/calpeek-eds" ] || fail "cmake --install did not install libexec/calpeek/calpeek-eds"
  if dpkg-deb -c "$deb" | grep -q calpeek-eds; then fail "the calpeek package holds calpeek-eds"; fi
  eds_deb=$(ls "$build"/calpeek-eds_*.deb 2>/dev/null || true)
  if [ -z "$eds_deb" ]; then
    fail "cpack made no calpeek-eds package"
  else
    eds_depends=$(dpkg-deb -f "$eds_deb" Depends)
    echo "calpeek-eds depends on: $eds_depends"
    case "$eds_depends" in *libecal-2.0*) ;; *) fail "calpeek-eds does not depend on libecal: $eds_depends" ;; esac
    case "$eds_depends" in *"calpeek (= "*) ;; *) fail "calpeek-eds does not depend on its calpeek: $eds_depends" ;; esac
    dpkg-deb -x "$eds_deb" "$scratch/unpacked"
    # No calendar root and a bus that is not there: the desktop's store is
    # chosen, finds no service, and says so.
    no_roots=(env -u CALPEEK_CALENDARS -u XDG_DATA_HOME HOME="$scratch/nowhere" XDG_RUNTIME_DIR="$scratch"
      DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-bus")
    reply=$("${no_roots[@]}" "$unpacked" status 2>"$scratch/err")
    [ "$reply" = '{"status":"notDetermined"}' ] || fail "calpeek status without a service: $reply"
    [ ! -s "$scratch/err" ] || fail "standard error: $(head -c 300 "$scratch/err")"
    "${no_roots[@]}" "$scratch/unpacked/usr/bin/calpeek-doctor" >"$scratch/doctor" || true
    grep -q "^Store: the desktop's calendars (Evolution Data Server), through $scratch/unpacked/usr/libexec/calpeek/calpeek-eds\$" \
      "$scratch/doctor" || fail "calpeek-doctor did not find the unpacked calpeek-eds: $(cat "$scratch/doctor")"
  fi
fi

if [ "$failed" -ne 0 ]; then
  echo "package check FAILED"
  exit 1
fi
echo "package check passed"
