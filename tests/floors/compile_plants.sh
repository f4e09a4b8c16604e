#!/usr/bin/env bash
# Includes planted in real files of src/, compiled with the include folders the build gives the
# file's library: an include that points up a floor or across one must not be found, and the same
# file unplanted, or with an include the floors allow, must compile. Each file is compiled from
# standard input in its own folder, so a quoted include is looked for beside it first, as it
# would be in the build. (So a quoted include that climbs out of the file's own folder with "../"
# is found here as in the build; only scripts/check-floors refuses it, and an absolute path.)
# Usage: compile_plants.sh SOURCE_ROOT FLAGS_FILE COMPILER
#   FLAGS_FILE has one line for each library: its name, then its compiler flags.
set -uo pipefail
source_root=$1 flags_file=$2 compiler=$3

declare -A flags=()
while read -r library line_flags; do
  flags[$library]=$line_flags
done <"$flags_file"

# file | include planted on its first line ("" for none) | "" when it must compile, else the
# include the compiler must fail to find
cases=(
  'src/log/purge.cpp||'
  'src/log/purge.cpp|<platform/folder.h>|'
  'src/log/purge.cpp|<run/startup.h>|run/startup.h'
  'src/log/purge.cpp|"run/startup.h"|run/startup.h'
  'src/log/purge.cpp|<console/console.h>|console/console.h'
  'src/log/purge.cpp|"name/target_name.h"|name/target_name.h'
  'src/log/purge.cpp|<platform/../run/startup.h>|platform/../run/startup.h'
  'src/log/purge.cpp|<log/../console/console.h>|log/../console/console.h'
  'src/fault/system_errors.cpp|"platform/unique_fd.h"|platform/unique_fd.h'
  'src/name/target_name.cpp|<log/purge.h>|log/purge.h'
  'src/console/console.cpp|"run/run_sequence.h"|run/run_sequence.h'
  'src/platform/terminal_test.cpp||'
  'src/platform/terminal_test.cpp|"console/console.h"|console/console.h'
  'src/platform/terminal_test.cpp|"support/recording_display.h"|support/recording_display.h'
  'src/platform/terminal_test.cpp|<support/purge_reference.h>|support/purge_reference.h'
  'src/console/console_test.cpp|"support/recording_display.h"|'
  'src/log/purge_test.cpp|"support/recording_display.h"|support/recording_display.h'
)

failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r file include missing <<<"$c"
  case $file in
    src/*/*_test.cpp) library=${file#src/} && library=ulpurge_tests_${library%%/*} ;;
    src/*/*) library=${file#src/} && library=ulpurge_${library%%/*} ;;
  esac
  if [[ ! -f $source_root/$file || -z ${flags[$library]+set} ]]; then
    echo "FAILED: no $file, or no flags for $library" >&2
    failed=1
    continue
  fi
  # The flags are the build's own, one word each.
  # shellcheck disable=SC2086
  output=$(cd "$source_root/$(dirname "$file")" &&
    { [[ -n $include ]] && echo "#include $include"; cat "$(basename "$file")"; } |
    "$compiler" ${flags[$library]} -fsyntax-only -x c++ - 2>&1)
  status=$?
  what="$file with ${include:-nothing} planted, against $library"
  if [[ -z $missing ]]; then
    ((status == 0)) || { echo "FAILED: $what does not compile: $output" >&2; failed=1; }
  elif ((status == 0)); then
    echo "FAILED: $what compiles" >&2
    failed=1
  elif ! grep -Eq "(^|[^a-z_/])'?${missing//./\\.}'?: No such file|'${missing//./\\.}' file not found" <<<"$output"; then
    echo "FAILED: $what fails, but not for want of $missing: $output" >&2
    failed=1
  fi
done
((failed == 0)) && echo "compile_plants: every include against the floors is not found by the compiler"
exit "$failed"
