#!/usr/bin/env bash
# Runs the live board's stress harness (board_stress) on each of the machine's file systems it
# can use: a folder in tmpfs, and an ext4 image mounted through a loop device where the caller is
# root and the system allows it (otherwise one line says why it was left out). Prints one table
# per file system; ends with status 1 when a target is missed or a run did not complete there.
#
#   bench/stress.sh [--runs N] [--models LIST] [--start-lines N] [--build DIR] [ULPURGE]
#
# --runs: runs of each board model on each file system (default 200); --models: a subset of
# append,two-writes,seek-write,seek-two,recreate,held-open (default all); --start-lines: the
# lines of the log each run starts from (default 3000); --build: the build folder that holds
# board_stress (default build, configured with -DULPURGE_BENCH=ON); ULPURGE: the program to
# stress (default the build folder's ulpurge), so any build can be measured with this harness.
#
# Settings, from the environment:
#   SCRATCH=/dev/shm    the tmpfs folder the tmpfs runs go in
#   IMAGE_DIR=/tmp      where the ext4 image (64 MiB) is made
set -euo pipefail

runs=200
models=append,two-writes,seek-write,seek-two,recreate,held-open
start_lines=3000
build=build
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --models) models=$2; shift 2 ;;
    --start-lines) start_lines=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -*)
      echo "usage: bench/stress.sh [--runs N] [--models LIST] [--start-lines N] [--build DIR]" \
        "[ULPURGE]" >&2
      exit 2
      ;;
    *) break ;;
  esac
done
ulpurge=${1:-$build/ulpurge}
harness=$build/board_stress
if [[ ! -x $harness ]]; then
  echo "missing $harness (configure with -DULPURGE_BENCH=ON and build)" >&2
  exit 2
fi
[[ -x $ulpurge ]] || { echo "missing $ulpurge" >&2; exit 2; }

tmpfs_dir=""
image_dir=""
mount_point=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [[ -n $mount_point ]] && mountpoint -q "$mount_point" && ! umount "$mount_point"; then
    echo "left mounted: $mount_point" >&2
    return
  fi
  [[ -z $image_dir ]] || rm -rf "$image_dir"
  [[ -z $tmpfs_dir ]] || rm -rf "$tmpfs_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "ulpurge under a live board: $ulpurge; $(nproc) processors; $(uname -sr)"
status=0
stress() {
  "$harness" --runs "$runs" --models "$models" --start-lines "$start_lines" --label "$1" \
    "$ulpurge" "$2" || status=1
}

# --- tmpfs --------------------------------------------------------------------------------
tmpfs_dir=$(mktemp -d "${SCRATCH:-/dev/shm}/ulpurge-stress.XXXXXX")
if [[ $(stat -f -c %T "$tmpfs_dir") == tmpfs ]]; then
  stress "tmpfs ($tmpfs_dir)" "$tmpfs_dir"
else
  echo
  echo "tmpfs: skipped, $tmpfs_dir is on $(stat -f -c %T "$tmpfs_dir"), not tmpfs (set SCRATCH)"
fi

# --- ext4 on a loop device ----------------------------------------------------------------
# Makes and mounts the image; leaves in $obstacle why it cannot, or nothing when it could.
mount_ext4() {
  obstacle=""
  if ((EUID != 0)); then obstacle="mounting an image needs root"; return; fi
  command -v mkfs.ext4 >/dev/null || { obstacle="no mkfs.ext4 (e2fsprogs)"; return; }
  image_dir=$(mktemp -d "${IMAGE_DIR:-/tmp}/ulpurge-stress-ext4.XXXXXX")
  truncate -s 64M "$image_dir/image"
  mkfs.ext4 -q -F "$image_dir/image" >/dev/null 2>&1 || { obstacle="mkfs.ext4 failed"; return; }
  mkdir "$image_dir/mnt"
  local refused
  if ! refused=$(mount -o loop "$image_dir/image" "$image_dir/mnt" 2>&1); then
    obstacle="mount -o loop refused: ${refused:-no reason given}"
    return
  fi
  mount_point=$image_dir/mnt
}
echo
mount_ext4
if [[ -z $obstacle ]]; then
  stress "ext4 (a loop-mounted image)" "$mount_point"
else
  echo "ext4: skipped, $obstacle"
fi
exit $status
