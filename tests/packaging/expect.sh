# SPDX-License-Identifier: MIT
# Sourced by the package checks: one line per check, "ok: ..." or
# "FAIL: ..." (on standard error), and a count of the failures.
failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect() { # description command...
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
