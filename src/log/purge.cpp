#include "log/purge.h"

#include <cstring>
#include <span>
#include <utility>

#include "fault/fault.h"
#include "log/line_ends.h"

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
  return 2 * (sizeof(Gathering) + bytes_needed(k_copy_buffer_size)) +
         platform::k_writer_stack_size + platform::k_disk_gathering_size;
}

void Purge::add_piece(const char* bytes, std::size_t size) {
  Gathering& into = gathering();
  into.bytes += size;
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
  if (gathering().count == gathering().pieces.size()) flush();
  add_piece(bytes.data(), bytes.size());
}

void Purge::add_line(std::string_view text, LineEnd end) {
  const std::string_view line_end = line_end_bytes(end);
  const std::size_t size = text.size() + line_end.size();
  // A flush leaves `copied` at 0, so a line of up to k_max_line bytes and its line end then fit.
  // The gathering is fetched again below, because a flush changes which one it is.
  if (size > k_copy_buffer_size - gathering().copied ||
      gathering().count == gathering().pieces.size()) {
    flush();
  }
  Gathering& into = gathering();
  char* place = into.copies.get() + into.copied;
  std::memcpy(place, text.data(), text.size());
  std::memcpy(place + text.size(), line_end.data(), line_end.size());
  into.copied += size;
  add_piece(place, size);
}

template <typename Write>
void Purge::noting_full_disk(Write write) {
  try {
    write();
  } catch (const fault::Fault& failed) {
    if (failed.number == fault::k_fault_disk_full) met_full_disk_ = true;
    throw;
  }
}

void Purge::wait_for_write() {
  try {
    noting_full_disk([this] { writer_->wait(); });
  } catch (...) {
    // What was gathered after the failed write is never written.
    gathering().copied = 0;
    gathering().count = 0;
    gathering().bytes = 0;
    throw;
  }
}

void Purge::add_found() {
  if (found_.count == found_.gathered_before.size()) report_noted();
  found_.gathered_before[found_.count++] = static_cast<std::uint32_t>(gathering().bytes);
}

void Purge::report_noted() {
  if (found_.count == 0) return;
  const std::size_t count = std::exchange(found_.count, 0);
  std::size_t shown = 0;
  try {
    (*report_)(count, shown);
  } catch (...) {
    // What the pass kept after the first line not reported is never written.
    if (shown < count) cut_gathering(found_.gathered_before[shown]);
    throw;
  }
}

void Purge::cut_gathering(std::size_t bytes) {
  Gathering& into = gathering();
  std::size_t kept = 0;
  std::size_t piece = 0;
  for (; piece < into.count && kept + into.pieces[piece].size <= bytes; ++piece) {
    kept += into.pieces[piece].size;
  }
  if (piece < into.count && kept < bytes) {
    into.pieces[piece].size = bytes - kept;
    kept = bytes;
    ++piece;
  }
  into.count = piece;
  into.bytes = kept;
}

void Purge::flush() {
  report_noted();
  wait_for_write();
  Gathering& full = gathering();
  if (full.count == 0) return;
  // The other gathering fills while this one is written; its own write is done. This one is
  // let go before the write, which either takes everything or fails: what a failed write did
  // not take is never written later.
  current_ ^= 1;
  gathering().copied = 0;
  gathering().count = 0;
  gathering().bytes = 0;
  noting_full_disk([this, &full] {
    writer_->start(std::span<const platform::Piece>(full.pieces.data(), full.count));
  });
}

void Purge::write_out() {
  flush();
  wait_for_write();
  writer_->write_out();
}

struct Purge::Gatherer {
  Purge& purge;
  const std::function<void()>& between;

  void kept_run(std::string_view bytes) { purge.add_run(bytes); }
  void kept_line(std::string_view text, LineEnd end) { purge.add_line(text, end); }
  void found(std::string_view) { purge.add_found(); }
  // The next read may go into the block that the gathering takes from.
  void before_read() {
    const std::int64_t through = purge.log_.read_through();
    if (through > purge.read_through_) {
      purge.read_through_ = through;
      if (++purge.blocks_read_ == k_blocks_before_going_behind) purge.writer_->go_behind();
    }
    purge.flush();
  }
  void between_blocks() {
    if (between) between();
  }
};

const NameMatcher& Purge::matcher_for(std::string_view target) {
  // A different target replaces the matcher, and a reference returned earlier then no longer
  // refers to the old one.
  if (!matcher_ || matcher_->target() != target) matcher_.emplace(target);
  return *matcher_;
}

void Purge::pass(std::string_view target, const FoundLines& report_found,
                 const std::function<void()>& between_blocks) {
  struct Reporting {
    const FoundLines*& report;
    ~Reporting() { report = nullptr; }
  } const reporting{report_ = &report_found};
  Gatherer gatherer{*this, between_blocks};
  try {
    log_.scan(matcher_for(target), gatherer);
  } catch (...) {
    // The lines left out before a fault are reported before it ends the pass.
    report_noted();
    throw;
  }
  write_out();
}

void Purge::pass(std::string_view target, const std::function<void()>& report_found,
                 const std::function<void()>& between_blocks) {
  pass(
      target,
      [&report_found](std::size_t count, std::size_t& shown) {
        for (; shown < count; ++shown) report_found();
      },
      between_blocks);
}

void Purge::last_line(std::string_view target, const std::function<void()>& report_found) {
  if (const auto line = log_.scan_held_line(matcher_for(target))) {
    if (line->found) {
      report_found();
    } else {
      add_line(line->text, line->end);
    }
  }
  write_out();
}

}  // namespace ulpurge::log
