#!/bin/sh
# SPDX-License-Identifier: MIT
# scripts/package.sh ROOT-OF-THE-CHECKOUT must never delete a folder it did
# not make: given one that holds other files (or a file), it refuses before
# it builds or installs anything, and leaves it as it was.
set -u
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
mkdir "$work/theirs"
echo mine >"$work/theirs/keep"
echo plain >"$work/file"
for target in "$work/theirs" "$work/file"; do
  status=0
  "$root/scripts/package.sh" "$target" >"$work/out" 2>"$work/err" </dev/null || status=$?
  if [ "$status" -ne 2 ]; then
    echo "package.sh $target: status $status, not 2"; cat "$work/err"; fail=1
  fi
  grep -q "holds files this script did not make" "$work/err" ||
    { echo "package.sh $target: no reason given"; cat "$work/err"; fail=1; }
done
[ "$(cat "$work/theirs/keep" 2>/dev/null)" = mine ] || { echo "the folder's file is gone"; fail=1; }
[ "$(cat "$work/file" 2>/dev/null)" = plain ] || { echo "the file is gone"; fail=1; }
[ "$fail" -eq 0 ] && echo "package.sh refused both and left them as they were"
exit "$fail"
