#!/usr/bin/env bash
# Prints the dynamic symbols a shared library defines, in the form tests/symbols/ keeps them:
# demangled, one per line, sorted and unique, without addresses or symbol types. The types are
# left out because GCC and clang pick them differently for the same declaration (an inline
# variable is unique-global or weak, a constructor has one or two entry points), while the names
# are the same for both.
# Refuses a library that exports the standard library's own entities (names of std:: or
# __gnu_cxx:: as mangled), which cmake/kivaudio.map exists to hide.
# Usage: scripts/list-symbols.sh path/to/libkivaudio.so
set -euo pipefail
lib="${1:?usage: $0 path/to/libkivaudio.so}"

mangled="$(nm -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }')"
# _Z, then any of vtable/VTT/typeinfo/typeinfo name/guard/local-static prefixes, then a nested
# or const-nested name, then std (St, or an abbreviation Sa Sb Ss Si So Sd) or __gnu_cxx.
standard="$(grep -E '^_Z(T[VTIS]|GV|Z)*N?K?(St|S[abiosd]|9__gnu_cxx)' <<<"$mangled" || true)"
if [ -n "$standard" ]; then
  echo "$lib exports standard-library entities (cmake/kivaudio.map should hide them):" >&2
  c++filt <<<"$standard" >&2
  exit 1
fi
c++filt <<<"$mangled" | LC_ALL=C sort -u
