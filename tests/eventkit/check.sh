#!/usr/bin/env bash
# Syntax- and type-checks the EventKit adapter on Linux, where it cannot run:
# clang parses it as ARC Objective-C++ against GNUstep's Foundation and our
# own declarations of the EventKit and CoreGraphics names it uses. Then builds
# and runs the test of its UTF-16 conversion. Installs nothing; needs clang,
# gnustep-base-common and libgnustep-base-dev (Debian 12).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
clangxx="${CLANGXX:-clang++}"

fail() {
  echo "eventkit check: $*" >&2
  exit 1
}

command -v "$clangxx" >/dev/null || fail "$clangxx not found (Debian package: clang)"

gnustep_headers=""
if command -v gnustep-config >/dev/null; then
  gnustep_headers="$(gnustep-config --variable=GNUSTEP_SYSTEM_HEADERS)"
fi
[ -n "$gnustep_headers" ] || gnustep_headers=/usr/include/GNUstep
[ -f "$gnustep_headers/Foundation/Foundation.h" ] ||
  fail "GNUstep Foundation headers not found (Debian packages: gnustep-base-common libgnustep-base-dev)"

# GNUstep on Debian is built on GCC's Objective-C runtime; clang does not
# search GCC's own include directory, so point it at the one clang picked.
gcc_dir="$("$clangxx" -v -fsyntax-only -x c++ /dev/null 2>&1 |
  sed -n 's/^Selected GCC installation: //p')"
objc_runtime="$gcc_dir/include"
[ -f "$objc_runtime/objc/objc.h" ] ||
  fail "GCC's Objective-C runtime headers not found under $objc_runtime (Debian package: libobjc-12-dev, which clang pulls in)"

status=0

# The GNU runtime flags are what GNUstep's own headers expect; the runtime
# named to clang only has to be one for which it accepts ARC.
"$clangxx" -x objective-c++ -std=c++20 -fsyntax-only -fblocks -fobjc-arc \
  -fobjc-runtime=gnustep-2.0 -fobjc-exceptions \
  -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_RUNTIME=1 -D_NATIVE_OBJC_EXCEPTIONS \
  -Wall -Wextra -Werror \
  -isystem "$here/gnustep" \
  -isystem "$gnustep_headers" \
  -idirafter "$objc_runtime" \
  -include "$here/gnustep/gaps.h" \
  -I "$here/include" \
  -I "$root" \
  "$root/calendar/eventkit/eventkit_store.mm" || status=1

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if "$clangxx" -std=c++20 -Wall -Wextra -Werror -I "$root" \
  -o "$work/utf16_test" "$here/utf16_test.cpp"; then
  "$work/utf16_test" || status=1
else
  status=1
fi

if [ "$status" -eq 0 ]; then
  echo "eventkit check: ok"
else
  echo "eventkit check: FAILED" >&2
fi
exit "$status"
