#include "log/purge.h"

#include <cstring>
#include <span>

#include "log/whole_lines.h"

namespace ulpurge::log {

Purge::Purge(InputFile& log)
    : log_(log), gatherings_{std::make_unique<Gathering>(), std::make_unique<Gathering>()} {
  for (auto& each : gatherings_) each->copies = allocate_bytes(k_copy_buffer_size);
}

void Purge::write_to(platform::File& work, platform::WritingThread thread) {
  writer_.emplace(work, thread);
}

Purge::~Purge() = default;

std::size_t Purge::memory_needed() {
  return 2 * (sizeof(Gathering) + bytes_needed(k_copy_buffer_size)) + platform::k_writer_stack_size;
}

void Purge::add_piece(const char* bytes, std::size_t size) {
  Gathering& into = gathering();
  if (into.count > 0) {
    platform::Piece& last = into.pieces[into.count - 1];
    if (last.data + last.size == bytes) {
      last.size += size;
      return;
    }
  }
  into.pieces[into.count++] = platform::Piece{bytes, size};
}

void Purge::add_run(std::string_view bytes) {
  if (bytes.empty()) return;
  if (gathering().count == gathering().pieces.size()) hand_on();
  add_piece(bytes.data(), bytes.size());
}

void Purge::add_line(std::string_view text, LineEnd end) {
  const std::string_view line_end = end == LineEnd::lf ? "\n" : "\r\n";
  const std::size_t size = text.size() + line_end.size();
  if (size > k_copy_buffer_size - gathering().copied ||
      gathering().count == gathering().pieces.size()) {
    hand_on();
  }
  Gathering& into = gathering();
  char* place = into.copies.get() + into.copied;
  std::memcpy(place, text.data(), text.size());
  std::memcpy(place + text.size(), line_end.data(), line_end.size());
  into.copied += size;
  add_piece(place, size);
}

void Purge::wait_for_write() {
  try {
    writer_->wait();
  } catch (...) {
    // What was gathered after the failed write is never written.
    gathering().copied = 0;
    gathering().count = 0;
    throw;
  }
}

void Purge::hand_on() {
  wait_for_write();
  Gathering& full = gathering();
  if (full.count == 0) return;
  // The other gathering fills while this one is written; its own write is done. This one is
  // let go before the write, which either takes everything or fails: what a failed write did
  // not take is never written later.
  current_ ^= 1;
  gathering().copied = 0;
  gathering().count = 0;
  writer_->start(std::span<const platform::Piece>(full.pieces.data(), full.count));
}

void Purge::write_out() {
  hand_on();
  wait_for_write();
}

// Whole lines inside the current read block that end as they will be written (CR LF, or a
// lone LF): kept ones go on as a run straight from the block, and each dropped one ends the
// run. The lines that are plainly kept are passed over in bulk; the rest are taken one at a
// time. Stops at the first line that needs the line reader (a lone CR, a line that leaves the
// block, an overlong line), and says whether taking that line reads on.
Purge::Stop Purge::take_block_lines(const NameMatcher& matcher, KeptLineSkipper skip_kept,
                                    const std::function<void()>& report_found) {
  const std::string_view data = log_.unread_block();
  std::size_t run_start = 0;
  const WholeLinesStop stopped = take_whole_lines(
      data, matcher, skip_kept, [&](std::size_t start, std::size_t, std::size_t next) {
        add_run(data.substr(run_start, start - run_start));
        log_.consume(next - run_start);
        run_start = next;
        report_found();
      });
  add_run(data.substr(run_start, stopped.position - run_start));
  log_.consume(stopped.position - run_start);
  if (stopped.position > 0) return Stop::block_taken;
  return stopped.at_lone_cr ? Stop::line_in_block : Stop::line_across_blocks;
}

void Purge::purge_line(std::string_view line, const NameMatcher& matcher,
                       const std::function<void()>& report_found) {
  if (matcher.matches(line)) {
    report_found();
  } else {
    add_line(line, log_.line_end());
  }
}

void Purge::pass(std::string_view target, const std::function<void()>& report_found,
                 const std::function<void()>& between_blocks) {
  const NameMatcher matcher(target);
  const KeptLineSkipper skip_kept = kept_line_skipper();
  for (;;) {
    // A used-up block is read on by the end test: its runs go out first.
    if (log_.unread_block().empty()) hand_on();
    if (log_.at_end()) break;
    if (between_blocks) between_blocks();
    const Stop stop = take_block_lines(matcher, skip_kept, report_found);
    if (stop == Stop::block_taken) continue;
    if (stop == Stop::line_across_blocks) hand_on();
    const auto line = log_.next_line();
    if (!line) break;
    purge_line(*line, matcher, report_found);
  }
  write_out();
}

void Purge::last_line(std::string_view target, const std::function<void()>& report_found) {
  if (const auto line = log_.take_held_line()) {
    purge_line(*line, NameMatcher(target), report_found);
  }
  write_out();
}

}  // namespace ulpurge::log
