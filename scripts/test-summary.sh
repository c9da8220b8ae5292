#!/usr/bin/env bash
# The closing summary of scripts/test.sh, read from the runners' own output:
# each suite's passed, failed and skipped tests, then "N passed, N failed".
# Exits 1 when a test failed or a suite ended badly.
#
#   scripts/test-summary.sh LOGS   (LOGS holds SUITE.log and SUITE.status for
#                                   lint, cpp, unit and e2e, each when it ran)
set -euo pipefail
logs=${1:?usage: scripts/test-summary.sh LOGS}

# → "passed failed skipped" from a suite's log.
counts_of() {
  case $1 in
    lint)
      # scripts/lint.mjs's "lint: N files clean, N with problems": a file is a test.
      awk '/^lint: [0-9]+ files clean, [0-9]+ with problems$/ { print $2, $5, 0 }' "$logs/lint.log" ;;
    cpp)
      # "100% tests passed, 0 tests failed out of 82"; skipped tests count as
      # passed there and are listed as "(Skipped)".
      awk '/tests passed, .* tests failed out of / { failed = $4; total = $NF }
           /\(Skipped\)$/ { skipped++ }
           END { if (total != "") print total - failed - skipped, failed, skipped + 0 }' "$logs/cpp.log" ;;
    *)
      # node --test's closing "# pass N", "# fail N", ...; a cancelled test
      # failed, a todo test counts as skipped.
      awk '/^# (pass|fail|cancelled|skipped|todo) [0-9]+$/ { n[$2] = $3; seen = 1 }
           END { if (seen) print n["pass"] + 0, n["fail"] + n["cancelled"], n["skipped"] + n["todo"] }' "$logs/$1.log" ;;
  esac
}

echo
echo "summary:"
all_passed=0 all_failed=0 failed_suite=false
for suite in lint cpp unit e2e; do
  [ -f "$logs/$suite.status" ] || continue
  case $suite in lint) title="lint (files)" ;; cpp) title="C++ (CTest)" ;; unit) title="unit and in-realm" ;; e2e) title="end to end" ;; esac
  status=$(cat "$logs/$suite.status")
  passed='' failed='' skipped=''
  read -r passed failed skipped <<< "$(counts_of "$suite")" || true
  if [ -z "$passed" ]; then
    printf '  %-18s ended with status %s before its summary\n' "$title" "$status"
    failed_suite=true
    continue
  fi
  printf '  %-18s %6s passed %4s failed %4s skipped\n' "$title" "$passed" "$failed" "$skipped"
  if [ "$status" != 0 ] && [ "$failed" = 0 ]; then
    printf '  %-18s ended with status %s\n' "" "$status"
    failed_suite=true
  fi
  all_passed=$((all_passed + passed))
  all_failed=$((all_failed + failed))
done
echo "$all_passed passed, $all_failed failed"
if [ "$all_failed" != 0 ] || $failed_suite; then exit 1; fi
