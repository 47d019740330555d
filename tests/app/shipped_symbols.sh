#!/bin/sh
# SPDX-License-Identifier: MIT
# The program and the dialog module hold only the product: none of the names
# that the test programs' fault seam defines beyond the seam's own entry
# points (the fault table, its setters and what they hold back), and none of
# the thread-id getters that only tests ever read.
# Usage: shipped_symbols.sh NM FAULT_OBJECTS -- PROGRAM [MODULE...]
set -eu
nm=$1
faults=$2
shift 3
names=$(mktemp)
trap 'rm -f "$names"' EXIT
# Defined functions and data of the test seam, by the last part of the
# name; the seam's entry points are in every build by design.
"$nm" -C --defined-only "$faults" |
    sed -n 's/^[0-9a-f]* [TtDdBbRr] //p' |
    sed 's/(anonymous namespace):://g' |
    grep '^porvanta::' | grep -v '::seam::' |
    sed 's/(.*//; s/\[.*//; s/.*:://' |
    grep -E '^[A-Za-z_][A-Za-z0-9_]{3,}$' | sort -u >"$names"
[ -s "$names" ] || { echo "no names read from $faults"; exit 1; }
echo ThreadId >>"$names"
status=0
for file in "$@"; do
    [ -e "$file" ] || continue
    found=$("$nm" -C "$file" 2>/dev/null | grep -w -F -f "$names" || true)
    if [ -n "$found" ]; then
        echo "$file holds test controls:"
        echo "$found"
        status=1
    fi
done
exit $status
