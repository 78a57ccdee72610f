#!/usr/bin/env bash
# Compares the shared library's exported symbols with the committed list and fails with the
# difference: a "+" line is exported but not listed (an accidental export, or a new interface
# function whose list was not updated), a "-" line is listed but no longer exported.
# Usage: check_symbols.sh path/to/libkivaudio.so path/to/libkivaudio.symbols
set -euo pipefail
lib="$1"
list="$2"
here="$(cd "$(dirname "$0")" && pwd)"

actual="$(mktemp)"
trap 'rm -f "$actual"' EXIT
"$here/../../scripts/list-symbols.sh" "$lib" > "$actual"
if ! diff -u --label "$list (committed)" --label "$lib (built)" "$list" "$actual"; then
  echo >&2
  echo "The exported symbols differ from $list." >&2
  echo "An accidental export: only the public headers' KIV_API_BEGIN/KIV_API_END regions (and" >&2
  echo "KIV_API) export; move the declaration out of them, or drop its visibility attribute." >&2
  echo "A change to the interface made on purpose: run scripts/update-symbols.sh and commit the list." >&2
  exit 1
fi
echo "$(wc -l < "$list") exported symbols, as listed."
