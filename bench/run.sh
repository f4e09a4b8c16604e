#!/usr/bin/env bash
# Times ulpurge against `cat log > out` and `grep -v` on generated upload logs in tmpfs, and
# the purge pass on its own (purge_bench); prints medians, ratios and peak memory.
#
#   bench/run.sh [BUILD_DIR]        (default: build; needs gen_log, purge_bench, ulpurge)
#   RUNS=5 SIZES="64 256" SHARE=0.001 SCRATCH=/dev/shm bench/run.sh
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-5}
sizes=${SIZES:-"64 256"}
share=${SHARE:-0.001}
target="JOHN SMITH"
for program in gen_log purge_bench ulpurge; do
  [[ -x $build/$program ]] || { echo "missing $build/$program (build it first)" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }

scratch=$(mktemp -d "${SCRATCH:-/dev/shm}/ulpurge-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=C

now_ns() { date +%s%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Each timed command starts from the same state: no output file, a fresh copy of the log.
prepare() {
  rm -rf "$scratch/board" "$scratch/out"
  mkdir "$scratch/board"
  cp "$scratch/log" "$scratch/board/UPLOADLG.DEF"
}
run_cat() { cat "$scratch/log" >"$scratch/out"; }
# cat copies a regular file inside the kernel (copy_file_range), never through its own memory;
# dd shows what a copy through a buffer costs, which is what any pass that looks at the bytes
# has to pay.
run_dd() { dd if="$scratch/log" of="$scratch/out" bs=256K status=none; }
run_grep() { grep -av "^.\{19\}$target" "$scratch/log" >"$scratch/out"; }
run_pass() { (cd "$scratch/board" && "$build/purge_bench" "$target" 2>/dev/null); }
# No terminal: messages go to standard error, which is thrown away.
run_ulpurge() {
  (cd "$scratch/board" && setsid -w "$build/ulpurge" $target </dev/null >/dev/null 2>&1)
}

# Median wall time in seconds over $runs runs of one of the run_ functions.
time_median() {
  local i start end
  for ((i = 0; i < runs; ++i)); do
    prepare
    start=$(now_ns)
    "$1"
    end=$(now_ns)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
  done | median
}

# Peak resident memory in KiB of one run.
peak_kib() {
  prepare
  (cd "$scratch/board" && /usr/bin/time -f %M -o "$scratch/mem" "$@" </dev/null >/dev/null 2>&1)
  cat "$scratch/mem"
}

echo "runs per figure: $runs (median); share of matching lines: $share; target: $target"
for size in $sizes; do
  "$build/gen_log" "$size" "$share" 1 "$scratch/log" "$target"
  bytes=$(stat -c %s "$scratch/log")

  # The pass must agree with grep on a log whose lines all end in CR LF.
  prepare
  run_pass
  run_grep
  if cmp -s "$scratch/out" "$scratch/board/TEMPUP.\$\$D"; then agree="yes"; else agree="NO"; fi
  mv "$scratch/out" "$scratch/expected"

  prepare
  run_ulpurge
  if [[ -f $scratch/board/UPLOADLG.BAK ]] && cmp -s "$scratch/expected" "$scratch/board/UPLOADLG.DEF"; then
    ulpurge_works=yes
  else
    ulpurge_works=no
  fi

  t_cat=$(time_median run_cat)
  t_dd=$(time_median run_dd)
  t_grep=$(time_median run_grep)
  t_pass=$(time_median run_pass)
  m_pass=$(peak_kib "$build/purge_bench" "$target")
  echo
  echo "log: $size MiB ($bytes bytes); purge pass output equals grep -v: $agree"
  printf '  %-22s %8s s\n' "cat log > out" "$t_cat"
  printf '  %-22s %8s s   %s x cat\n' "dd bs=256K" "$t_dd" "$(ratio "$t_dd" "$t_cat")"
  printf '  %-22s %8s s   %s x cat\n' "grep -av" "$t_grep" "$(ratio "$t_grep" "$t_cat")"
  printf '  %-22s %8s s   %s x cat, %s x dd, grep is %s x slower, %s KiB peak, %s s/GiB\n' \
    "purge pass" "$t_pass" "$(ratio "$t_pass" "$t_cat")" "$(ratio "$t_pass" "$t_dd")" \
    "$(ratio "$t_grep" "$t_pass")" "$m_pass" \
    "$(awk -v t="$t_pass" -v b="$bytes" 'BEGIN { printf "%.3f", t * 2^30 / b }')"
  if [[ $ulpurge_works == yes ]]; then
    t_ulpurge=$(time_median run_ulpurge)
    m_ulpurge=$(peak_kib setsid -w "$build/ulpurge" $target)
    printf '  %-22s %8s s   %s x cat, grep is %s x slower, %s KiB peak\n' "ulpurge (whole run)" \
      "$t_ulpurge" "$(ratio "$t_ulpurge" "$t_cat")" "$(ratio "$t_grep" "$t_ulpurge")" "$m_ulpurge"
  else
    echo "  ulpurge (whole run)    not timed: this build's ulpurge does not rewrite the log yet"
  fi
done
