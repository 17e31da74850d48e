#!/bin/sh
# The built helper as a host app embeds it: built for every architecture
# asked for, linked against nothing but the system, carrying its calendar
# usage texts, signed under its identifier, and answering `status` with one
# JSON line and nothing else.
# Never asks for calendar access.
#   helper_binary.sh BINARY "arm64;x86_64" IDENTIFIER   (ctest runs it on a Mac)
set -u
binary=$1
architectures=$2
identifier=$3
failed=0
problem() {
  echo "helper_binary: $*" >&2
  failed=1
}

# Every library from /usr/lib or /System, for every architecture.
libraries=$(otool -L "$binary" | grep '^[[:space:]]' | awk '{print $1}' | sort -u)
[ -n "$libraries" ] || problem "otool -L lists no libraries"
for library in $libraries; do
  case "$library" in
    /usr/lib/* | /System/*) ;;
    *) problem "links $library, which is not part of macOS" ;;
  esac
done

if [ -n "$architectures" ]; then
  built=$(lipo -archs "$binary")
  for arch in $(echo "$architectures" | tr ';' ' '); do
    case " $built " in
      *" $arch "*) ;;
      *) problem "has no $arch slice (lipo -archs: $built)" ;;
    esac
  done
fi

otool -l "$binary" | grep -q 'sectname __info_plist' || problem "has no __TEXT,__info_plist section"
grep -a -q NSCalendarsFullAccessUsageDescription "$binary" ||
  problem "carries no NSCalendarsFullAccessUsageDescription"
grep -a -q "<string>$identifier</string>" "$binary" || problem "its Info.plist does not name it $identifier"
signed=$(codesign -d -v "$binary" 2>&1 | sed -n 's/^Identifier=//p')
[ "$signed" = "$identifier" ] || problem "is signed as '$signed', not $identifier"

# status reads the authorization and asks for nothing.
out=$("$binary" status 2>"${TMPDIR:-/tmp}/calpeek-helper-stderr.$$")
code=$?
err=$(cat "${TMPDIR:-/tmp}/calpeek-helper-stderr.$$")
rm -f "${TMPDIR:-/tmp}/calpeek-helper-stderr.$$"
[ "$code" -eq 0 ] || problem "status exited $code"
[ -z "$err" ] || problem "status wrote to standard error: $err"
echo "$out" | grep -Eqx '\{"status":"(notDetermined|restricted|denied|authorized|writeOnly|unknown)"\}' ||
  problem "status replied: $out"

[ "$failed" -eq 0 ] && echo "helper_binary: ok ($(lipo -archs "$binary"); $(echo $libraries))"
exit "$failed"
