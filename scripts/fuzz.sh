#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ natively (clang, ASan, UBSan) and runs one or all of them.
#
#   scripts/fuzz.sh [target|all] [seconds]   run each target for the seconds (default 60)
#   scripts/fuzz.sh --replay                 run every target once over each of its committed
#                                            inputs (fuzz/corpus/, past findings included), without
#                                            the engine's search: a regression test, part of the
#                                            test command
#   scripts/fuzz.sh --list                   name the targets
#   scripts/fuzz.sh --seeds                  rewrite the generated seeds in fuzz/corpus/
#
# Each run starts from the committed seeds (fuzz/corpus/<target>/) copied into a working corpus
# outside the repository, ${FUZZ_WORK:-~/.cache/quenda-launcher/fuzz}/<target>/corpus, which grows
# from run to run; crashing inputs land in <target>/artifacts/ there. FUZZ_RUNS=N also stops a
# target after N executions; FUZZ_BUILD moves the build (default build-fuzz/). Prints per target:
# executions, coverage (cov: edges, ft: features) and crashes; exits 1 when a target crashed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${FUZZ_BUILD:-$root/build-fuzz}
work=${FUZZ_WORK:-${LAUNCHER_CACHE:-$HOME/.cache/quenda-launcher}/fuzz}

"$here/install-system-packages.sh"
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  >/dev/null
# Only the build's errors are shown (the whole log when it fails).
build_log=$(mktemp)
if ! cmake --build "$build" >"$build_log" 2>&1; then
  cat "$build_log" >&2
  rm -f "$build_log"
  exit 1
fi
rm -f "$build_log"

targets=$(cd "$build" && ls -- *_fuzz | sed 's/_fuzz$//' | sort)
case "${1:-all}" in
--list)
  echo "$targets"
  exit 0
  ;;
--seeds)
  "$build/make_corpus" "$root/fuzz/corpus"
  echo "seeds written to fuzz/corpus/"
  exit 0
  ;;
--replay)
  # Each committed input once, named on the command line: libFuzzer then only runs them. A
  # crash, a sanitizer report or a leak ends the target with a non-zero exit code.
  failed=0
  for target in $targets; do
    inputs=("$root/fuzz/corpus/$target"/*)
    if [ ! -e "${inputs[0]}" ]; then
      echo "fuzz replay: $target has no committed inputs in fuzz/corpus/$target" >&2
      failed=1
      continue
    fi
    log=$(mktemp)
    if "$build/${target}_fuzz" "${inputs[@]}" >"$log" 2>&1; then
      echo "fuzz replay: $target: ${#inputs[@]} inputs passed"
    else
      cat "$log" >&2
      echo "fuzz replay: $target FAILED on one of its ${#inputs[@]} committed inputs" >&2
      failed=1
    fi
    rm -f "$log"
  done
  exit $failed
  ;;
all) selected=$targets ;;
*)
  grep -qx -- "$1" <<<"$targets" || { echo "no fuzz target '$1'; one of:" $targets >&2; exit 2; }
  selected=$1
  ;;
esac
seconds=${2:-60}

failed=0
printf '%-18s %12s %8s %8s %8s %8s\n' target executions cov ft seconds crashes
for target in $selected; do
  corpus=$work/$target/corpus
  artifacts=$work/$target/artifacts
  mkdir -p "$corpus" "$artifacts"
  if [ -d "$root/fuzz/corpus/$target" ]; then
    cp -n "$root/fuzz/corpus/$target"/* "$corpus"/ 2>/dev/null || true
  fi
  log=$work/$target/last-run.log
  # Findings only: libFuzzer also writes "slow-unit-*" files, inputs that took more than 10 s,
  # which on a loaded machine are usually the machine's pauses; they are named, not counted.
  findings() { ls "$artifacts" | grep -cE '^(crash|leak|timeout|oom)-' || true; }
  before=$(findings)
  slow_before=$(ls "$artifacts" | grep -c '^slow-unit-' || true)
  start=$(date +%s)
  status=0
  "$build/${target}_fuzz" -max_total_time="$seconds" ${FUZZ_RUNS:+-runs="$FUZZ_RUNS"} \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || status=$?
  elapsed=$(( $(date +%s) - start ))
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  coverage=$(grep -E '^#[0-9]+' "$log" | grep -o 'cov: [0-9]* ft: [0-9]*' | tail -1)
  crashes=$(( $(findings) - before ))
  slow=$(( $(ls "$artifacts" | grep -c '^slow-unit-' || true) - slow_before ))
  printf '%-18s %12s %8s %8s %8s %8s\n' "$target" "${executions:-?}" \
    "$(awk '{print $2}' <<<"$coverage")" "$(awk '{print $4}' <<<"$coverage")" "$elapsed" "$crashes"
  # 72: libFuzzer's exit code when the run was interrupted (Ctrl-C), which is no finding.
  if { [ "$status" -ne 0 ] && [ "$status" -ne 72 ]; } || [ "$crashes" -ne 0 ]; then
    failed=1
    echo "  $target failed (exit $status): see $log and $artifacts/" >&2
  fi
  if [ "$slow" -ne 0 ]; then
    echo "  $target: $slow input(s) took over 10 s once (slow-unit-* in $artifacts/); rerun" \
      "them alone to tell a slow input from a pause of the machine" >&2
  fi
done
exit $failed
