#!/usr/bin/env bash
# Compares two builds' whole runs: `ulpurge JOHN SMITH` without a terminal, the two builds taken
# in turn (which goes first alternates) on fresh copies of one generated log, so that both see
# the same load; prints, per share of removed lines, each build's median, the ratio of the
# medians and the median of the pairs' own ratios (which a load that comes and goes sways
# less). Every run's new log is compared with grep -v's output.
#
#   bench/pairs.sh BEFORE_BUILD AFTER_BUILD     (builds configured with -DULPURGE_BENCH=ON)
#
# Settings, from the environment: PAIRS=21, SIZE=256 (MiB), SHARES="0.001 0.12",
# SCRATCH=/dev/shm.
set -euo pipefail

[[ $# == 2 ]] || { echo "usage: bench/pairs.sh BEFORE_BUILD AFTER_BUILD" >&2; exit 2; }
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
pairs=${PAIRS:-21}
size=${SIZE:-256}
shares=${SHARES:-"0.001 0.12"}
for build in "$before" "$after"; do
  [[ -x $build/ulpurge ]] || { echo "missing $build/ulpurge (build it first)" >&2; exit 1; }
done
[[ -x $after/gen_log ]] || { echo "missing $after/gen_log (configure with -DULPURGE_BENCH=ON)" >&2; exit 1; }
scratch=$(mktemp -d "${SCRATCH:-/dev/shm}/ulpurge-pairs.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export LC_ALL=C
target="JOHN SMITH"

median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.0f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for share in $shares; do
  "$after/gen_log" "$size" "$share" 1 "$scratch/log" "$target" >/dev/null
  grep -av "^.\{19\}$target" "$scratch/log" >"$scratch/expected" || true
  times_before=()
  times_after=()
  ratios=()
  for ((pair = 0; pair < pairs; ++pair)); do
    order="before after"
    ((pair % 2)) && order="after before"
    for which in $order; do
      build=$before
      [[ $which == after ]] && build=$after
      rm -rf "$scratch/board"
      mkdir "$scratch/board"
      cp "$scratch/log" "$scratch/board/UPLOADLG.DEF"
      # On a disk the copy's own writeback would otherwise be timed with the run's sync.
      sync -f "$scratch/board/UPLOADLG.DEF"
      start=${EPOCHREALTIME/./}
      (cd "$scratch/board" && setsid "$build/ulpurge" "$target" </dev/null >/dev/null 2>/dev/null)
      end=${EPOCHREALTIME/./}
      cmp -s "$scratch/board/UPLOADLG.DEF" "$scratch/expected" ||
        { echo "$which: the new log differs from grep -v's" >&2; exit 1; }
      if [[ $which == before ]]; then
        times_before+=($((end - start)))
      else
        times_after+=($((end - start)))
      fi
    done
    # Parts per million, so that the median works on whole numbers.
    ratios+=($((times_after[pair] * 1000000 / times_before[pair])))
  done
  m_before=$(median "${times_before[@]}")
  m_after=$(median "${times_after[@]}")
  m_ratio=$(median "${ratios[@]}")
  awk -v s="$share" -v b="$m_before" -v a="$m_after" -v r="$m_ratio" -v n="$pairs" \
    -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
      printf "share %s, %d pairs: median before %.1f ms, after %.1f ms,", s, n, b / 1000, a / 1000
      printf " after / before %.3f;", a / b
      printf " median of the per-pair ratios %.3f (load %s)\n", r / 1e6, load }'
done
