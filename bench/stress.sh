#!/usr/bin/env bash
# ulpurge under a live board, counted as a sysop counts it
# ========================================================
#
# Runs the live board's stress harness (board_stress) on each file system of the machine it can
# use: a folder in tmpfs, and ext4 and xfs images mounted through a loop device where the caller
# is root, the system allows it and the mkfs is there (otherwise one line says why one was left
# out). Prints one set of tables per file system; ends with status 1 when any fault is counted
# or a file system's harness did not finish, 2 on a usage error.
#
# Usage:
#
#   bench/stress.sh [--runs N] [--models LIST] [--file-systems LIST] [--start-lines N]
#                   [--jobs N] [--seed N] [--build DIR] [--stand-in NAME | ULPURGE]
#
#   --runs N          trials of each board model on each file system (default 200); a trial is
#                     a run and the run after it, or two after a run that was cut
#   --models LIST     a subset of append,two-writes,seek-write,seek-two,recreate,held-open,
#                     fast,pause,two-boards,dos (default all)
#   --file-systems L  a subset of tmpfs,ext4,xfs (default all three)
#   --start-lines N   the lines of the log each trial starts from (default 3000)
#   --jobs N          processes at once on a file system (default one per share of a model)
#   --seed N          repeats the cuts and pauses of an earlier report (it prints its seed)
#   --build DIR       the build folder that holds board_stress (default build, configured with
#                     -DULPURGE_BENCH=ON)
#   --stand-in NAME   stresses one of the wrong stand-ins in bench/stand-ins instead (naive,
#                     drop-late, tear): each must make the harness end with status 1
#   ULPURGE           the program to stress (default the build folder's ulpurge), so that any
#                     build can be measured with this harness
#
# Examples:
#
#   bench/stress.sh                                   # the full report, every model, 200 trials
#   bench/stress.sh --runs 20 --file-systems tmpfs    # a quick look
#   bench/stress.sh --runs 20 --stand-in naive        # shows the harness failing a wrong program
#   bench/stress.sh --runs 50 --models held-open,dos /path/to/other/build/ulpurge
#
# Settings, from the environment:
#   SCRATCH=/dev/shm    the tmpfs folder the tmpfs trials go in
#   IMAGE_DIR=/tmp      where the ext4 and xfs images (512 MiB each, sparse) are made
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runs=200
models=""
file_systems=tmpfs,ext4,xfs
start_lines=3000
jobs=""
seed=""
build=build
stand_in=""
usage() {
  sed -n '/^# Usage:/,/^#   ULPURGE/p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --models) models=$2; shift 2 ;;
    --file-systems) file_systems=$2; shift 2 ;;
    --start-lines) start_lines=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --stand-in) stand_in=$2; shift 2 ;;
    -h | --help) usage ;;
    -*) usage ;;
    *) break ;;
  esac
done
if [[ -n $stand_in ]]; then
  (($# == 0)) || usage
  ulpurge=$here/stand-ins/$stand_in
  [[ -x $ulpurge ]] || { echo "no stand-in $stand_in (naive, drop-late, tear)" >&2; exit 2; }
else
  ulpurge=${1:-$build/ulpurge}
fi
harness=$build/board_stress
if [[ ! -x $harness ]]; then
  echo "missing $harness (configure with -DULPURGE_BENCH=ON and build)" >&2
  exit 2
fi
[[ -x $ulpurge ]] || { echo "missing $ulpurge" >&2; exit 2; }
wanted() { [[ ,$file_systems, == *,$1,* ]]; }

options=(--runs "$runs" --start-lines "$start_lines")
[[ -z $models ]] || options+=(--models "$models")
[[ -z $jobs ]] || options+=(--jobs "$jobs")
[[ -z $seed ]] || options+=(--seed "$seed")

tmpfs_dir=""
images=()
mounts=()
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  local mount
  for mount in "${mounts[@]}"; do
    if mountpoint -q "$mount" && ! umount "$mount"; then
      echo "left mounted: $mount" >&2
      return
    fi
  done
  [[ ${#images[@]} -eq 0 ]] || rm -rf "${images[@]}"
  [[ -z $tmpfs_dir ]] || rm -rf "$tmpfs_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "ulpurge under a live board: $ulpurge; $(nproc) processors; $(uname -sr)"
status=0
stress() {
  "$harness" "${options[@]}" --label "$1" "$ulpurge" "$2" || status=1
}

# --- tmpfs --------------------------------------------------------------------------------
if wanted tmpfs; then
  tmpfs_dir=$(mktemp -d "${SCRATCH:-/dev/shm}/ulpurge-stress.XXXXXX")
  if [[ $(stat -f -c %T "$tmpfs_dir") == tmpfs ]]; then
    stress "tmpfs ($tmpfs_dir)" "$tmpfs_dir"
  else
    echo
    echo "tmpfs: skipped, $tmpfs_dir is on $(stat -f -c %T "$tmpfs_dir"), not tmpfs (set SCRATCH)"
  fi
fi

# --- ext4 and xfs on a loop device --------------------------------------------------------
# Makes and mounts an image of file system $1; leaves its mount point in $mounted, or in
# $obstacle why it cannot.
mount_image() {
  local kind=$1 dir refused
  obstacle=""
  mounted=""
  if ((EUID != 0)); then obstacle="mounting an image needs root"; return; fi
  command -v "mkfs.$kind" >/dev/null || { obstacle="no mkfs.$kind"; return; }
  dir=$(mktemp -d "${IMAGE_DIR:-/tmp}/ulpurge-stress-$kind.XXXXXX")
  images+=("$dir")
  truncate -s 512M "$dir/image"
  if ! refused=$("mkfs.$kind" -q "$([[ $kind == xfs ]] && echo -f || echo -F)" "$dir/image" 2>&1)
  then
    obstacle="mkfs.$kind failed: ${refused:-no reason given}"
    return
  fi
  mkdir "$dir/mnt"
  if ! refused=$(mount -o loop "$dir/image" "$dir/mnt" 2>&1); then
    obstacle="mount -o loop refused: ${refused:-no reason given}"
    return
  fi
  mounts+=("$dir/mnt")
  mounted=$dir/mnt
}
for kind in ext4 xfs; do
  wanted "$kind" || continue
  echo
  mount_image "$kind"
  if [[ -n $mounted ]]; then
    stress "$kind (a loop-mounted image)" "$mounted"
  else
    echo "$kind: skipped, $obstacle"
  fi
done
exit $status
