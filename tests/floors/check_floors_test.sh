#!/usr/bin/env bash
# scripts/check-floors on a small tree of every floor, with one include planted at a time: the
# includes the floors allow must pass, every other must fail with a message naming the file,
# the line and the include.
set -uo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-floors
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

for folder in fault platform log console name run; do
  mkdir -p "$tree/src/$folder"
  echo '#pragma once' >"$tree/src/$folder/$folder.h"
done
echo 'int main() {}' >"$tree/src/main.cpp"
mkdir -p "$tree/tests/support" "$tree/tests/e2e"
echo '#pragma once' >"$tree/tests/support/fake.h"
printf '#pragma once\n#include "platform/platform.h"\n' >"$tree/tests/support/fake_folder.h"
printf '#pragma once\n#include "console/console.h"\n' >"$tree/tests/support/fake_console.h"
printf '#pragma once\n#include <log/log.h>\n' >"$tree/tests/support/fake_log.h"
printf '#include "support/fake_log.h"\n' >"$tree/tests/support/fake_log.cpp"
echo '#pragma once' >"$tree/tests/e2e/harness.h"

# file | include, as written | "" when the floors allow it, else a part of the message it must give
cases=(
  'src/main.cpp|"run/run.h"|'
  'src/run/run.cpp|"log/log.h"|'
  'src/run/run.cpp|"name/name.h"|'
  'src/log/log.cpp|"platform/platform.h"|'
  'src/console/console.cpp|"fault/fault.h"|'
  'src/platform/platform.cpp|"fault/fault.h"|'
  'src/log/log.cpp|"log.h"|'
  'src/log/log.cpp|"../fault/fault.h"|climbs with ".."'
  'src/log/log_test.cpp|"support/fake.h"|'
  'src/fault/fault.cpp|"platform/platform.h"|points up a floor: fault/ may not include platform/'
  'src/platform/platform.cpp|"console/console.h"|points up a floor: platform/ may not include console/'
  'src/name/name.cpp|"run/run.h"|points up a floor: name/ may not include run/'
  'src/run/run.cpp|"main.cpp"|points up a floor: run/ may not include main.cpp'
  'src/log/log.h|"../run/run.h"|climbs with ".."'
  # A climb through a folder of ours, and a file named from the root, are refused whatever they
  # lead to; ROOT stands for the tree's own path.
  'src/log/log.cpp|<platform/../run/run.h>|climbs with ".."'
  'src/log/log.cpp|<log/../console/console.h>|climbs with ".."'
  'src/run/run.cpp|<log/./../log/log.h>|climbs with ".."'
  'src/log/log.cpp|<ROOT/src/run/run.h>|names a file by an absolute path'
  'src/run/run.cpp|"ROOT/src/log/log.h"|names a file by an absolute path'
  'src/log/log.cpp|"log/..h"|names no file in src/'
  'src/log/log.cpp|"console/console.h"|crosses a floor'
  'src/console/console.h|"name/name.h"|crosses a floor'
  'src/name/name_test.cpp|"log/log.h"|crosses a floor'
  'src/log/log.cpp|"support/fake.h"|names no file in src/'
  'src/log/log_test.cpp|"e2e/harness.h"|reaches outside src/'
  'src/log/log_test.cpp|"../../tests/e2e/harness.h"|climbs with ".."'
  'src/log/log.cpp|"log/missing.h"|names no file in src/'
  'src/extra/extra.cpp|"fault/fault.h"|on no floor'
  # Angle-bracket includes: found in the include folders only, and the system's when they name
  # no folder of ours.
  'src/run/run.cpp|<log/log.h>|'
  'src/log/log.cpp|<sys/stat.h>|'
  'src/log/log.cpp|<run/run.h>|points up a floor: log/ may not include run/'
  'src/platform/platform.h|<console/console.h>|points up a floor: platform/ may not include console/'
  'src/log/log.cpp|<console/console.h>|crosses a floor'
  'src/log/log.cpp|<log.h>|'
  'src/log/log.cpp|<log/missing.h>|names no file in src/'
  'src/log/log.cpp|<support/fake.h>|names no file in src/'
  # The files of tests/support/ stand on the floor their includes put them on, and a unit test
  # may include those of its own floor and below.
  'src/fault/fault_test.cpp|"support/fake.h"|'
  'src/platform/platform_test.cpp|"support/fake_folder.h"|'
  'src/console/console_test.cpp|"support/fake_console.h"|'
  'src/run/run_test.cpp|<support/fake_console.h>|'
  'src/run/run_test.cpp|"support/fake_log.h"|'
  'src/fault/fault_test.cpp|"support/fake_folder.h"|points up a floor: fault/ may not include tests/support/fake_folder.h'
  'src/platform/platform_test.cpp|"support/fake_console.h"|points up a floor: platform/ may not include tests/support/fake_console.h'
  'src/platform/platform_test.cpp|<support/fake_log.h>|points up a floor: platform/ may not include tests/support/fake_log.h'
  'src/log/log_test.cpp|"support/fake_console.h"|crosses a floor'
  'src/log/log_test.cpp|"../../tests/support/fake_console.h"|climbs with ".."'
  'src/platform/platform.cpp|"../../tests/support/fake.h"|climbs with ".."'
  'tests/support/fake.h|"platform/platform.h"|'
  'tests/support/fake.h|"support/fake_folder.h"|'
  'tests/support/fake.h|"fake_folder.h"|write it as "support/fake_folder.h"'
  'tests/support/fake_console.h|"support/fake_folder.h"|'
  'tests/support/fake_log.h|"console/console.h"|crosses a floor'
  'tests/support/fake_log.cpp|<console/console.h>|crosses a floor'
  'tests/support/fake_folder.h|"support/fake_log.h"|'
  'tests/support/fake_console.h|<support/fake_log.h>|crosses a floor'
  'tests/support/fake.h|"../e2e/harness.h"|climbs with ".."'
  'tests/support/fake.h|"support/missing.h"|names no file in src/'
)
failed=0
expect() {
  echo "FAILED: $*" >&2
  failed=1
}

output=$("$check" "$tree" 2>&1) || expect "the tree without a planted include: $output"

# The floors the build reads for the support files: a name's files stand together.
output=$("$check" --support "$tree" 2>&1) || expect "--support on the tree without a plant: $output"
floors='fault tests/support/fake.h
console tests/support/fake_console.h
platform tests/support/fake_folder.h
log tests/support/fake_log.cpp
log tests/support/fake_log.h'
[[ $output == "$floors" ]] || expect "--support says
$output
and not
$floors"

for c in "${cases[@]}"; do
  IFS='|' read -r file include message <<<"$c"
  include=${include/ROOT/$tree}
  mkdir -p "$(dirname "$tree/$file")"
  [[ -e $tree/$file ]] && cp "$tree/$file" "$tree/$file.orig"
  printf '#include <vector>\n\n#include %s\n' "$include" >>"$tree/$file"
  output=$("$check" "$tree" 2>&1)
  status=$?
  line=$(grep -nF "#include $include" "$tree/$file" | cut -d: -f1)
  if [[ -z $message ]]; then
    ((status == 0)) || expect "$file including $include is allowed, but: $output"
  elif ((status != 1)); then
    expect "$file including $include exits $status, not 1: $output"
  elif [[ $output != *"$file:$line: #include $include"* && $message != "on no floor" ]]; then
    expect "$file including $include: the message does not name the file, line $line and include: $output"
  elif [[ $output != *"$message"* ]]; then
    expect "$file including $include: the message does not say \"$message\": $output"
  fi
  if [[ -e $tree/$file.orig ]]; then mv "$tree/$file.orig" "$tree/$file"; else rm -f "$tree/$file"; fi
  rmdir "$tree/src/extra" 2>/dev/null || true
done

# A support file that crosses a floor stops the build, which reads --support.
echo '#include "console/console.h"' >>"$tree/tests/support/fake_log.h"
output=$("$check" --support "$tree" 2>&1)
status=$?
if ((status != 1)) || [[ $output != *"tests/support/fake_log.h:3: #include \"console/console.h\" crosses a floor"* ]]; then
  expect "--support with a support file across a floor exits $status: $output"
fi

((failed == 0)) && echo "check-floors: every planted include judged as the floors say"
exit "$failed"
