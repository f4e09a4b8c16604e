#!/usr/bin/env bash
# Times ulpurge against cat, dd and grep -v on generated upload logs in tmpfs, one log per share
# of removed lines, the preview (ulpurge --dry-run, into a file) against the purge pass, and
# ulpurge on a pseudo-terminal that is read as fast as it can be and in a tmux window, each beside
# the same run with no terminal; prints medians, the ratios, the terminal's bytes and write calls
# per removed line, and peak memory. Every run's new log is compared with grep -v's output and
# every preview with grep's; the script ends with status 1 when one differs or a run fails,
# whatever the timings.
#
#   bench/run.sh [BUILD_DIR]     (default: build, configured with -DULPURGE_BENCH=ON; needs
#                                gen_log, purge_bench, pty_bench, ulpurge)
#
# Settings, from the environment:
#   SIZES="256"          log sizes in MiB
#   SHARES="0.001 0.12"  shares of the lines that are removed, one log each
#   RUNS=5               timed runs of each command (the figure is their median)
#   SCRATCH=/dev/shm     where the logs go (tmpfs, so that the disk is not what is timed)
#   TTY_REMOVED="400000 1000000"
#                        removed lines in the terminal cases, one log each, from a log with
#                        TTY_SHARE=0.12 of its lines removed; 0 leaves the terminal cases out
#   TTY_RUNS=9           timed runs of each command in the terminal cases
#   TTY_TRACE=1          0 leaves out the traced run that counts the terminal's write calls
#                        (needs strace)
#   TTY_TMUX=1           0 leaves out the run in a detached 80 x 25 tmux window (needs tmux)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-5}
sizes=${SIZES:-256}
shares=${SHARES:-"0.001 0.12"}
tty_sizes=${TTY_REMOVED:-"400000 1000000"}
tty_share=${TTY_SHARE:-0.12}
tty_runs=${TTY_RUNS:-9}
tty_trace=${TTY_TRACE:-1}
tty_tmux=${TTY_TMUX:-1}
[[ $tty_sizes == 0 ]] && tty_sizes=
target="JOHN SMITH"
pattern="^.\{19\}$target"
tty_term=xterm-256color
tty_size=80x25

for program in gen_log purge_bench pty_bench ulpurge; do
  [[ -x $build/$program ]] || { echo "missing $build/$program (build it first)" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }
if [[ -n $tty_sizes ]] && ((tty_trace)) && ! command -v strace >/dev/null; then
  echo "needs strace to count the terminal's writes (apt-get install strace), or TTY_TRACE=0" >&2
  exit 1
fi
if [[ -n $tty_sizes ]] && ((tty_tmux)) && ! command -v tmux >/dev/null; then
  echo "needs tmux for the run in a tmux window (apt-get install tmux), or TTY_TMUX=0" >&2
  exit 1
fi
((runs >= 1 && tty_runs >= 1)) || { echo "RUNS and TTY_RUNS must be at least 1" >&2; exit 1; }

scratch=$(mktemp -d "${SCRATCH:-/dev/shm}/ulpurge-bench.XXXXXX")
# The tmux server of the tmux case, on a socket of its own in the scratch folder, so that no
# other session is touched and nothing is left behind.
tmux_socket=$scratch/tmux
trap 'tmux -S "$tmux_socket" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT
export LC_ALL=C
board=$scratch/board
failures=0

# --- helpers ------------------------------------------------------------------------------

# The median of whole numbers, one per argument.
median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.0f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
per() { awk -v a="$1" -v b="$2" -v d="${3:-1}" 'BEGIN { printf "%.*f", d, a / b }'; }
grouped() { echo "$1" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
# Prints "met" or "NOT MET" for a measured figure against an upper bound.
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t ? "met" : "NOT MET") }'; }
fail() {
  echo "  FAILED: $*"
  failures=$((failures + 1))
}

# Each timed command starts from the same state: no output file, a fresh copy of the log in a
# board folder of its own, no backup log (which would make the run stop at the change check).
# Every command reads that copy: a file just written reads more slowly than one read many times
# over (the system moves its pages between lists on the first reads), so all pay alike.
prepare() {
  rm -rf "$board" "$scratch/out" "$scratch/messages"
  mkdir "$board"
  cp "$scratch/log" "$board/UPLOADLG.DEF"
}

run_cat() { cat "$board/UPLOADLG.DEF" >"$scratch/out"; }
# cat copies a regular file inside the kernel (copy_file_range), never through its own memory;
# dd reads into its own buffer and writes from it, which is what any pass that looks at the
# bytes has to pay: the fair limit.
run_dd() { dd if="$board/UPLOADLG.DEF" of="$scratch/out" bs=256K status=none; }
run_grep() { grep -av "$pattern" "$board/UPLOADLG.DEF" >"$scratch/out"; }
run_pass() { (cd "$board" && "$build/purge_bench" "$target" 2>"$scratch/messages"); }
# The preview into a file: the lines the purge would remove, read by the same pass; grep's
# status 0 when there are some.
run_preview() {
  (cd "$board" && "$build/ulpurge" --dry-run "$target" >"$scratch/out" 2>"$scratch/messages")
}
# No terminal (setsid leaves the run without one): the messages go to standard error, here a
# file, as from cron.
run_ulpurge() {
  (cd "$board" && setsid "$build/ulpurge" "$target" </dev/null >/dev/null 2>"$scratch/messages")
}
# The same run with a pseudo-terminal as its controlling terminal; pty_bench reads it as fast as
# it can and reports what it received.
run_tty() {
  (cd "$board" && env -u COLORTERM TERM=$tty_term "$build/pty_bench" -s $tty_size \
    "$build/ulpurge" "$target" >"$scratch/pty")
}

# The same run in a window of a detached tmux session, 80 x 25: tmux parses every byte it is
# sent, as a terminal emulator does. The time is taken inside the window, from the start of the
# run to its end; the window then stays open, so that its screen can be read back.
run_tmux() {
  tmux -S "$tmux_socket" new-window -d -t bench -n run \
    "'$scratch/tmux-run' '$board' '$build/ulpurge' '$target' '$scratch/tmux-time' '$tmux_socket'"
  timeout 120 tmux -S "$tmux_socket" wait-for ran
  local status
  read -r measured status <"$scratch/tmux-time"
  return "$status"
}
write_tmux_runner() {
  cat >"$scratch/tmux-run" <<'RUNNER'
#!/usr/bin/env bash
# tmux-run BOARD ULPURGE NAME TIME_FILE SOCKET: the run, timed, in its tmux window.
cd "$1" || exit 1
start=${EPOCHREALTIME/./}
"$2" "$3"
status=$?
end=${EPOCHREALTIME/./}
echo "$((end - start)) $status" >"$4"
tmux -S "$5" wait-for -S ran
exec sleep 600
RUNNER
  chmod +x "$scratch/tmux-run"
}

# Checks what the last run left against grep -v's output ($scratch/expected) and the number of
# lines it had to remove ($removed).
check_pass() {
  cmp -s "$scratch/expected" "$board/TEMPUP.\$\$D" ||
    fail "purge pass output differs from grep -v's"
  [[ $(<"$scratch/messages") == "$removed lines left out" ]] ||
    fail "purge pass: $(<"$scratch/messages"), not $removed"
}
check_preview() {
  cmp -s "$scratch/expected_preview" "$scratch/out" ||
    fail "preview: the lines differ from grep's, line ends taken off"
  [[ ! -s $scratch/messages ]] || fail "preview: $(<"$scratch/messages")"
  [[ ! -e $board/TEMPUP.\$\$D && ! -e $board/UPLOADLG.BAK ]] || fail "preview: a file was made"
}
check_rotation() {
  cmp -s "$scratch/expected" "$board/UPLOADLG.DEF" ||
    fail "$1: the new log differs from grep -v's output"
  cmp -s "$scratch/log" "$board/UPLOADLG.BAK" || fail "$1: the backup log is not the old log"
}
check_ulpurge() {
  check_rotation ulpurge
  local found
  found=$(grep -c "^ Found\.\.\.\.: $target\$" "$scratch/messages" || true)
  [[ $found == "$removed" ]] || fail "ulpurge reported $found removed lines, not $removed"
}
check_tty() {
  check_rotation "ulpurge on the terminal"
  grep -q ' status=0 ' "$scratch/pty" || fail "ulpurge on the terminal: $(<"$scratch/pty")"
  tty_bytes+=("$(pty_field bytes)")
}
# The tmux window's screen, once tmux has drawn all the run sent: every row a report but the
# last two, the common exit's empty row and the row the cursor went on to.
check_tmux() {
  check_rotation "ulpurge in tmux"
  local expected shown="" cursor="" deadline=$((SECONDS + 10))
  expected=$(for ((row = 1; row < 24; ++row)); do echo " Found....: $target"; done)
  while ((SECONDS < deadline)); do
    shown=$(tmux -S "$tmux_socket" capture-pane -p -t bench:run)
    cursor=$(tmux -S "$tmux_socket" display -p -t bench:run '#{cursor_x},#{cursor_y}')
    [[ $shown == "$expected" && $cursor == 0,24 ]] && break
    sleep 0.1
  done
  [[ $shown == "$expected" && $cursor == 0,24 ]] ||
    fail "ulpurge in tmux: the screen is not the expected one (cursor $cursor):"$'\n'"$shown"
  tmux -S "$tmux_socket" kill-window -t bench:run
}

# One field (seconds, bytes, peak_kib, tty) of pty_bench's report.
pty_field() { sed -n "s/.*\<$1=\([^ ]*\).*/\1/p" "$scratch/pty"; }

# Runs the commands named in the arguments round by round, $runs rounds, each command once a
# round, so that a change in the machine's load falls on all of them alike. Each command's
# times (microseconds) go to times[name], space-separated; check_NAME runs after each run of
# NAME where it exists, outside the time. A run_NAME that times itself leaves the time in
# $measured.
declare -A times
time_rounds() {
  local round name start end
  times=()
  for ((round = 0; round < runs; ++round)); do
    for name in "$@"; do
      prepare
      measured=""
      start=${EPOCHREALTIME/./}
      "run_$name" || fail "$name ended with status $?"
      end=${EPOCHREALTIME/./}
      # A run that takes its own time (inside a tmux window) says so in $measured.
      times[$name]+="${measured:-$((end - start))} "
      if declare -F "check_$name" >/dev/null; then "check_$name"; fi
    done
  done
}
median_of() {
  local -a list
  read -ra list <<<"${times[$1]}"
  median "${list[@]}"
}

# Peak resident memory in KiB of one run of a command in the board folder.
peak_kib() {
  prepare
  (cd "$board" && /usr/bin/time -f %M -o "$scratch/mem" "$@" </dev/null >/dev/null 2>&1)
  tail -n 1 "$scratch/mem"
}

# --- the shares ---------------------------------------------------------------------------

echo "ulpurge benchmark; runs of each command: $runs (median); name: $target; scratch: $scratch"
echo "$(nproc) processors; $(uname -sr)"
summary=()
for size in $sizes; do
  for share in $shares; do
    "$build/gen_log" "$size" "$share" 1 "$scratch/log" "$target"
    bytes=$(stat -c %s "$scratch/log")
    lines=$(wc -l <"$scratch/log")
    removed=$(grep -ac "$pattern" "$scratch/log" || true)
    grep -av "$pattern" "$scratch/log" >"$scratch/expected" || true
    grep -a "$pattern" "$scratch/log" | sed 's/\r$//' >"$scratch/expected_preview" || true
    percent=$(awk -v s="$share" 'BEGIN { printf "%g", s * 100 }')
    echo
    echo "log: $size MiB, $(grouped "$bytes") bytes, $(grouped "$lines") lines;" \
      "$percent % share: $(grouped "$removed") lines removed"

    failures_before=$failures
    time_rounds cat dd grep pass preview ulpurge
    t_cat=$(median_of cat)
    t_dd=$(median_of dd)
    t_grep=$(median_of grep)
    t_pass=$(median_of pass)
    t_preview=$(median_of preview)
    preview_pass=$(ratio "$t_preview" "$t_pass")
    t_ulpurge=$(median_of ulpurge)
    m_pass=$(peak_kib "$build/purge_bench" "$target")
    m_preview=$(peak_kib "$build/ulpurge" --dry-run "$target")
    m_ulpurge=$(peak_kib setsid "$build/ulpurge" "$target")
    ulpurge_dd=$(ratio "$t_ulpurge" "$t_dd")
    ulpurge_grep=$(ratio "$t_ulpurge" "$t_grep")

    printf '  %-30s %7s s\n' "cat log > out" "$(seconds "$t_cat")"
    printf '  %-30s %7s s   %s x cat\n' "dd bs=256K" "$(seconds "$t_dd")" \
      "$(ratio "$t_dd" "$t_cat")"
    printf '  %-30s %7s s   %s x cat\n' "grep -av '$pattern'" "$(seconds "$t_grep")" \
      "$(ratio "$t_grep" "$t_cat")"
    printf '  %-30s %7s s   %s x dd, %s x grep -v, peak %s\n' "purge pass (purge_bench)" \
      "$(seconds "$t_pass")" "$(ratio "$t_pass" "$t_dd")" "$(ratio "$t_pass" "$t_grep")" \
      "$(mib "$m_pass")"
    printf '  %-30s %7s s   %s x the purge pass, peak %s\n' "preview (--dry-run > file)" \
      "$(seconds "$t_preview")" "$preview_pass" "$(mib "$m_preview")"
    printf '  %-30s %7s s   %s x dd, %s x cat, %s x grep -v, peak %s, %s s per GiB\n' \
      "ulpurge, no terminal" "$(seconds "$t_ulpurge")" "$ulpurge_dd" \
      "$(ratio "$t_ulpurge" "$t_cat")" "$ulpurge_grep" "$(mib "$m_ulpurge")" \
      "$(awk -v t="$t_ulpurge" -v b="$bytes" 'BEGIN { printf "%.2f", t / 1e6 * 2^30 / b }')"
    echo "  all times (ms), in run order:"
    for name in cat dd grep pass preview ulpurge; do
      printf '    %-8s' "$name"
      for t in ${times[$name]}; do printf ' %6d' $((t / 1000)); done
      echo
    done
    identical=yes
    ((failures == failures_before)) || identical="NO"
    if [[ $identical == yes ]]; then
      echo "  targets: ulpurge / dd <= 1.10 $(verdict "$ulpurge_dd" 1.10)," \
        "ulpurge / grep -v <= 0.50 $(verdict "$ulpurge_grep" 0.50)," \
        "peak < 16 MiB $(verdict "$m_ulpurge" 16383)," \
        "preview / purge pass <= 1.03 $(verdict "$preview_pass" 1.03)"
    else
      echo "  targets: not judged, a run failed"
    fi
    summary+=("| $size MiB, $percent % ($(grouped "$removed")) | $ulpurge_dd |\
 $(ratio "$t_ulpurge" "$t_cat") | $ulpurge_grep | $preview_pass | $identical | $(mib "$m_ulpurge") |")
  done
done

# --- the terminal -------------------------------------------------------------------------

tty_summary=()
if [[ -n $tty_sizes ]] && ((tty_tmux)); then
  write_tmux_runner
  tmux -S "$tmux_socket" -f /dev/null new-session -d -x 80 -y 25 -s bench
fi
shares_runs=$runs
runs=$tty_runs
for tty_removed in $tty_sizes; do
  "$build/gen_log" --matches "$tty_removed" "$tty_share" 1 "$scratch/log" "$target"
  bytes=$(stat -c %s "$scratch/log")
  removed=$(grep -ac "$pattern" "$scratch/log" || true)
  grep -av "$pattern" "$scratch/log" >"$scratch/expected" || true
  echo
  echo "terminal: $(grouped "$removed") removed lines on a $tty_size pseudo-terminal," \
    "TERM=$tty_term, read as fast as it can be$( ((tty_tmux)) && echo ", and in an 80x25 tmux window");" \
    "log: $(grouped "$bytes") bytes; runs of each command: $runs (median)"
  [[ $removed == "$tty_removed" ]] || fail "the log has $removed matching lines, not $tty_removed"

  failures_before=$failures
  tty_bytes=()
  tty_commands=(ulpurge tty)
  ((tty_tmux)) && tty_commands+=(tmux)
  time_rounds "${tty_commands[@]}"
  t_plain=$(median_of ulpurge)
  t_tty=$(median_of tty)
  received=$(median "${tty_bytes[@]}")
  m_tty=$(pty_field peak_kib)
  printf '  %-30s %7s s\n' "ulpurge, no terminal" "$(seconds "$t_plain")"
  printf '  %-30s %7s s   %s x the time with no terminal, peak %s\n' "ulpurge on the terminal" \
    "$(seconds "$t_tty")" "$(ratio "$t_tty" "$t_plain")" "$(mib "$m_tty")"
  printf '  %-30s %s, %s per removed line (median)\n' "bytes the terminal read" \
    "$(grouped "$received")" "$(per "$received" "$removed" 4)"
  if ((tty_tmux)); then
    t_tmux=$(median_of tmux)
    printf '  %-30s %7s s   %s x the time with no terminal\n' "ulpurge in tmux" \
      "$(seconds "$t_tmux")" "$(ratio "$t_tmux" "$t_plain")"
  fi
  echo "  all times (ms), in run order:"
  for name in "${tty_commands[@]}"; do
    printf '    %-8s' "$name"
    for t in ${times[$name]}; do printf ' %6d' $((t / 1000)); done
    echo
  done
  row="| $(grouped "$removed"), $tty_size, $tty_term | $(per "$received" "$removed" 4)"

  writes_verdict=""
  if ((tty_trace)); then
    # The traced run: every write and writev, each descriptor shown with what it is open on
    # (-y). The terminal's writes are those on /dev/tty, which ulpurge opens itself, or on the
    # terminal's own device, which it got as standard input, output and error; writes to the
    # work file and to anything else are counted apart. Only these calls stop the program
    # (--seccomp-bpf), so that the traced run keeps close to the pace of an untraced one, on
    # which the gathering of output depends.
    prepare
    start=${EPOCHREALTIME/./}
    (cd "$board" && env -u COLORTERM TERM=$tty_term "$build/pty_bench" -s $tty_size \
      strace -f --seccomp-bpf -y -s 0 -e trace=write,writev -e signal=none \
      -o "$scratch/trace" "$build/ulpurge" "$target" >"$scratch/pty")
    end=${EPOCHREALTIME/./}
    check_tty
    read -r tty_writes tty_written other_writes < <(awk -v tty="$(pty_field tty)" '
      # "PID  write(FD</path>, ..." with the result at the end, or split around a call of
      # another thread into "<unfinished ...>" and "<... write resumed>".
      match($0, /(write|writev)\([0-9]+</) {
        path = substr($0, RSTART + RLENGTH)
        path = substr(path, 1, index(path, ">") - 1)
        on_tty = path == "/dev/tty" || path == tty
        if (on_tty) calls++; else others++
        if (/<unfinished \.\.\.>$/) { pending[$1] = on_tty; next }
        if (on_tty && $NF ~ /^[0-9]+$/) sent += $NF
        next
      }
      /<\.\.\. writev? resumed>/ {
        if (pending[$1] && $NF ~ /^[0-9]+$/) sent += $NF
        delete pending[$1]
      }
      END { print calls + 0, sent + 0, others + 0 }' "$scratch/trace")
    printf '  %-30s %s, %s per removed line, %s bytes written (%s per removed line)\n' \
      "writes to the terminal" "$(grouped "$tty_writes")" "$(per "$tty_writes" "$removed" 6)" \
      "$(grouped "$tty_written")" "$(per "$tty_written" "$removed" 4)"
    printf '  %-30s %s\n' "writes to other files" "$(grouped "$other_writes")"
    printf '  %-30s %7s s under strace (%s s untraced)\n' "traced run on the terminal" \
      "$(seconds $((end - start)))" "$(seconds "$t_tty")"
    row+=" | $(per "$tty_writes" "$removed" 6)"
    writes_verdict=", at most 0.01 terminal writes per removed line $(verdict \
      "$(per "$tty_writes" "$removed" 6)" 0.01)"
  else
    row+=" | not counted"
  fi
  tmux_verdict=""
  if ((tty_tmux)); then
    row+=" | $(ratio "$t_tmux" "$t_plain") ($(seconds "$t_tmux") s)"
    # The target is set for the larger log; the smaller one is shown for comparison.
    if ((tty_removed >= 1000000)); then
      tmux_verdict=", in tmux at most 1.5 x $(verdict "$(ratio "$t_tmux" "$t_plain")" 1.5)"
    fi
  else
    row+=" | not run"
  fi
  identical=yes
  ((failures == failures_before)) || identical="NO"
  if [[ $identical == yes ]]; then
    echo "  targets: on the terminal at most 1.2 x $(verdict "$(ratio "$t_tty" "$t_plain")" 1.2)," \
      "at most 0.1 bytes per removed line $(verdict "$(per "$received" "$removed" 4)" 0.1)$writes_verdict$tmux_verdict"
  else
    echo "  targets: not judged, a run failed"
  fi
  row+=" | $(ratio "$t_tty" "$t_plain") ($(seconds "$t_tty") s / $(seconds "$t_plain") s)"
  row+=" | $identical |"
  tty_summary+=("$row")
done
runs=$shares_runs

# --- summary ------------------------------------------------------------------------------

echo
echo "Summary (medians of $runs runs; targets: ulpurge / dd <= 1.1, ulpurge / grep -v <= 0.5,"
echo "preview / purge pass <= 1.03, peak under 16 MiB; medians of $tty_runs on the terminal: at"
echo "most 1.2 x the time with no terminal, 0.1 bytes and 0.01 writes per removed line; in tmux at"
echo "most 1.5 x at 1,000,000):"
echo
echo "| log, lines removed | ulpurge / dd bs=256K | ulpurge / cat | ulpurge / grep -v | preview / purge pass | new log = grep -v's | peak memory |"
echo "|---|---|---|---|---|---|---|"
printf '%s\n' "${summary[@]}"
if ((${#tty_summary[@]})); then
  echo
  echo "| removed lines, terminal | bytes per removed line | writes per removed line | tmux / no terminal | pseudo-terminal / no terminal | new log = grep -v's, screen as expected |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${tty_summary[@]}"
fi
if ((failures)); then
  echo
  echo "FAILED: a run did not leave what grep -v leaves, or did not end well (see above)"
  exit 1
fi
