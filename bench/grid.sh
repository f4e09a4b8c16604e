#!/usr/bin/env bash
# The whole grid: ulpurge's whole run (no terminal, its messages into /dev/null) beside its peers
# on every size, share of removed lines and file system, in interleaved rounds on fresh copies of
# one generated log. Each round times every command of a case once, in an order that turns from
# round to round; the figure of a case is the median of the per-round ratios (ulpurge's time over
# the peer's), with their spread (the lowest and the highest), which a load that comes and goes
# sways less than a ratio of medians. Every run's new log is compared with grep -v's output.
#
#   bench/grid.sh [--quick] [BUILD_DIR]     (BUILD_DIR default build, configured with
#                                            -DULPURGE_BENCH=ON: gen_log, pty_bench, ulpurge)
#
# The cases:
#   sizes 1 KB, 50 KB, 1 MiB, 16 MiB, 256 MiB and 1 GiB, with 0.1, 12, 50 and 100 % of the
#   lines removed (counted in the log), and 40-byte lines at 12 and 100 %;
#   in tmpfs against `LC_ALL=C grep -v` and `dd bs=256K`; on an ext4 and an xfs image mounted
#   through a loop device (root, mkfs.ext4 and mkfs.xfs: apt-get install xfsprogs), with the
#   log's pages in memory (warm) and dropped from it (cold), against `dd bs=256K
#   conv=fdatasync`, which like ulpurge has the data on the disk when it returns;
#   on an 80 x 25 pseudo-terminal at 100 % removed, against the same run with no terminal.
# A file system that cannot be had is left out with one line that says why.
#
# --quick: 3 rounds, sizes up to 16 MiB, the images small: a look in a minute or two.
#
# Settings, from the environment: ROUNDS (9; quick 3), SIZES (in KiB: "1 50 1024 16384 262144
# 1048576"; quick "1 50 1024 16384"), SHARES ("0.001 0.12 0.5 1"), SYSTEMS ("tmpfs ext4 xfs"),
# CACHES ("warm cold"), PTY_KIB (the pseudo-terminal's log size, 16384; quick 1024), IMAGES (the
# folder of the file system images, on the real disk: /var/tmp).
set -euo pipefail

# ulpurge is timed with no terminal: the grid runs in a session of its own.
if [[ -z ${ULPURGE_GRID_SESSION:-} ]]; then
  ULPURGE_GRID_SESSION=1 exec setsid -w "$0" "$@"
fi

quick=0
if [[ ${1:-} == --quick ]]; then
  quick=1
  shift
fi
build=$(cd "${1:-build}" && pwd)
for program in gen_log pty_bench ulpurge; do
  [[ -x $build/$program ]] || { echo "missing $build/$program (build it first)" >&2; exit 1; }
done
if ((quick)); then
  rounds=${ROUNDS:-3}
  sizes=${SIZES:-"1 50 1024 16384"}
  pty_kib=${PTY_KIB:-16384}
else
  rounds=${ROUNDS:-9}
  sizes=${SIZES:-"1 50 1024 16384 262144 1048576"}
  pty_kib=${PTY_KIB:-16384}
fi
shares=${SHARES:-"0.001 0.12 0.5 1"}
systems=${SYSTEMS:-"tmpfs ext4 xfs"}
caches=${CACHES:-"warm cold"}
images=${IMAGES:-/var/tmp}
target="JOHN SMITH"
pattern="^.\{19\}$target"
export LC_ALL=C

scratch=$(mktemp -d /dev/shm/ulpurge-grid.XXXXXX)
mounts=()
cleanup() {
  for dir in "${mounts[@]}"; do umount "$dir" 2>/dev/null || umount -l "$dir" 2>/dev/null || true; done
  rm -rf "$scratch" "$images"/ulpurge-grid.*.img
}
trap cleanup EXIT
started=$SECONDS
failures=0

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
lowest() { printf '%s\n' "$@" | sort -g | head -1; }
highest() { printf '%s\n' "$@" | sort -g | tail -1; }
size_name() {
  awk -v k="$1" 'BEGIN { if (k >= 1048576) printf "%d GiB", k / 1048576;
    else if (k >= 1024) printf "%d MiB", k / 1024; else printf "%d KB", k }'
}

# The folder of each file system: tmpfs in the scratch folder; ext4 and xfs each on an image on
# the real disk, mounted through a loop device, large enough for the log, its copy and the
# work file of the largest size.
largest=0
for size in $sizes; do ((size > largest)) && largest=$size; done
image_mib=$((largest * 4 / 1024 + 300))
declare -A folder
for system in $systems; do
  case $system in
    tmpfs)
      folder[tmpfs]=$scratch/tmpfs
      mkdir -p "${folder[tmpfs]}"
      ;;
    ext4 | xfs)
      why=
      if [[ $(id -u) != 0 ]]; then
        why="mounting an image needs root"
      elif ! command -v "mkfs.$system" >/dev/null; then
        why="no mkfs.$system (apt-get install $([[ $system == xfs ]] && echo xfsprogs || echo e2fsprogs))"
      fi
      if [[ -z $why ]]; then
        image=$(mktemp "$images/ulpurge-grid.$system.XXXXXX.img")
        dir=$scratch/$system
        mkdir -p "$dir"
        if truncate -s "${image_mib}M" "$image" && "mkfs.$system" -q "$image" >/dev/null 2>&1 &&
          mount -o loop "$image" "$dir" 2>/dev/null; then
          mounts+=("$dir")
          folder[$system]=$dir
        else
          why="the image could not be made or mounted"
        fi
      fi
      [[ -n $why ]] && echo "$system left out: $why"
      ;;
    *) echo "$system left out: not a file system this grid knows" ;;
  esac
done

# The log of a case, its expected new log, and the peer's input, in the scratch folder.
make_log() {  # kib share line_bytes
  local args=()
  [[ $3 != - ]] && args=(--line-bytes "$3")
  "$build/gen_log" "${args[@]}" "$(awk -v k="$1" 'BEGIN { print k / 1024 }')" "$2" 1 \
    "$scratch/log" "$target" >/dev/null
  grep -av "$pattern" "$scratch/log" >"$scratch/expected" || true
}

# A fresh copy of the log in `dir`, on the disk before the command starts (else its writeback
# would be timed with the command's own sync) and, cold, out of memory.
fresh_copy() {  # dir cache
  rm -rf "$1/board" "$1/out"
  mkdir "$1/board"
  cp "$scratch/log" "$1/board/UPLOADLG.DEF"
  sync -f "$1/board/UPLOADLG.DEF"
  if [[ $2 == cold ]]; then
    dd if="$1/board/UPLOADLG.DEF" iflag=nocache count=0 status=none
  fi
}

# Microseconds of one command, run in `dir`.
timed() {  # dir command...
  local dir=$1 start end
  shift
  start=${EPOCHREALTIME/./}
  (cd "$dir" && "$@") </dev/null >/dev/null 2>&1 || true
  end=${EPOCHREALTIME/./}
  echo $((end - start))
}

# Each command replaces the shell that times it, so that every one costs one process.
run_ulpurge() { cd board && exec "$build/ulpurge" "$target"; }
run_grep() { exec grep -av "$pattern" board/UPLOADLG.DEF >out; }
run_dd() { exec dd if=board/UPLOADLG.DEF of=out bs=256K status=none; }
run_dd_sync() { exec dd if=board/UPLOADLG.DEF of=out bs=256K conv=fdatasync status=none; }
run_pty() { cd board && TERM=xterm-256color exec "$build/pty_bench" -s 80x25 "$build/ulpurge" "$target"; }

printf '%-6s %-4s %-8s %-7s %-6s %-24s %10s %10s %8s %s\n' system data size removed lines \
  peer "ulpurge" "peer" "ratio" "(lowest - highest)"
echo "(ratio: the median of the rounds' ulpurge / peer; on the pseudo-terminal, with / without it)"

# One case: every round times ulpurge and each peer on fresh copies, in turn; the first round
# also checks the new log.
measure() {  # system cache kib share line_bytes peers...
  local system=$1 cache=$2 kib=$3 share=$4 lines=$5
  shift 5
  local peers=("$@") dir=${folder[$system]}
  local commands=(run_ulpurge "${peers[@]}")
  declare -A times=()
  local round
  for ((round = 0; round < rounds; ++round)); do
    local n=${#commands[@]} k
    for ((k = 0; k < n; ++k)); do
      local command=${commands[$(((k + round) % n))]}
      fresh_copy "$dir" "$cache"
      times[$command]+="$(timed "$dir" "$command") "
      if [[ $command == run_ulpurge && $round == 0 ]] &&
        ! cmp -s "$dir/board/UPLOADLG.DEF" "$scratch/expected"; then
        echo "  FAILED: the new log differs from grep -v's ($system $kib KiB $share)"
        failures=$((failures + 1))
      fi
    done
  done
  local own=(${times[run_ulpurge]}) peer
  for peer in "${peers[@]}"; do
    local theirs=(${times[$peer]}) ratios=() i
    for ((i = 0; i < rounds; ++i)); do
      # The terminal's case is its own time over the time with no terminal.
      if [[ $peer == run_pty ]]; then
        ratios+=("$(awk -v a="${theirs[i]}" -v b="${own[i]}" 'BEGIN { printf "%.4f", a / b }')")
      else
        ratios+=("$(awk -v a="${own[i]}" -v b="${theirs[i]}" 'BEGIN { printf "%.4f", a / b }')")
      fi
    done
    local name
    case $peer in
      run_grep) name="grep -v" ;;
      run_dd) name="dd bs=256K" ;;
      run_dd_sync) name="dd conv=fdatasync" ;;
      run_pty) name="on a pseudo-terminal" ;;
    esac
    printf '%-6s %-4s %-8s %-7s %-6s %-24s %8.2fms %8.2fms %8.2f (%.2f - %.2f)\n' "$system" \
      "$cache" "$(size_name "$kib")" "$(awk -v s="$share" 'BEGIN { printf "%g %%", s * 100 }')" \
      "$lines" "$name" "$(awk -v m="$(median "${own[@]}")" 'BEGIN { print m / 1000 }')" \
      "$(awk -v m="$(median "${theirs[@]}")" 'BEGIN { print m / 1000 }')" \
      "$(median "${ratios[@]}")" "$(lowest "${ratios[@]}")" "$(highest "${ratios[@]}")"
  done
}

# The cases of a size: each share with the generator's lines, and 40-byte lines at 12 and 100 %.
for kib in $sizes; do
  cases=()
  for share in $shares; do cases+=("$share -"); done
  cases+=("0.12 40" "1 40")
  for each in "${cases[@]}"; do
    read -r share line_bytes <<<"$each"
    make_log "$kib" "$share" "$line_bytes"
    lines=$([[ $line_bytes == - ]] && echo "mixed" || echo "${line_bytes} B")
    for system in $systems; do
      [[ -n ${folder[$system]:-} ]] || continue
      if [[ $system == tmpfs ]]; then
        measure tmpfs warm "$kib" "$share" "$lines" run_grep run_dd
      else
        for cache in $caches; do measure "$system" "$cache" "$kib" "$share" "$lines" run_dd_sync; done
      fi
    done
  done
done

# The pseudo-terminal, every line removed: the run beside the same run with no terminal.
if [[ -n ${folder[tmpfs]:-} ]]; then
  make_log "$pty_kib" 1 -
  measure tmpfs warm "$pty_kib" 1 mixed run_pty
fi

echo "the grid took $((SECONDS - started)) s"
((failures == 0)) || { echo "$failures runs failed" >&2; exit 1; }
