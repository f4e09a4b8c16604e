#include "log/work_file.h"

#include <array>

#include "fault/fault.h"
#include "log/run_files.h"
#include "log/write_access.h"

namespace ulpurge::log {
namespace {

constexpr std::uint32_t k_owner_write = 0200;

}  // namespace

void WorkFile::put_own_mode_back() noexcept {
  if (!committed_ && own_mode_ && kept_) kept_->put_mode(*own_mode_);
}

void WorkFile::take_mode() {
  platform::File& work = work_;
  const platform::Permissions wanted = model_.permissions();
  const std::string list = model_.access_list();
  const std::uint32_t own = work.permissions().mode;
  kept_ = work.duplicate();
  own_mode_ = own;
  work.adopt(wanted);
  if (!list.empty()) work.take_access_list(list);
  model_mode_ = wanted.mode;
  // A process that may not give the file to the log's owner leaves it its own: it must then
  // still let write whoever could write the log, or the board could no longer log uploads.
  const auto member = [this](std::uint32_t user, std::uint32_t group) {
    return folder_.in_group(user, group);
  };
  if (!keeps_writers(writers_of(wanted, list), writers_of(work.permissions(), work.access_list()),
                     member)) {
    fault::raise_refusal(fault::k_fault_access_error, fault::Act::set_mode, k_work_file_name,
                         fault::Refusal::not_writable_by_board);
  }
}

void WorkFile::sync() {
  work_.sync();
}

void WorkFile::check_own(const std::optional<platform::FileIdentity>& named) {
  if (!named || *named != work_.identity() || work_.size() != work_.written()) {
    fault::raise_refusal(fault::k_fault_file_in_use, fault::Act::rotate, k_work_file_name,
                         fault::Refusal::changed);
  }
}

void WorkFile::start_appending() {
  work_.append_only();
}

void WorkFile::append_line(std::string_view text, LineEnd end) {
  const std::string_view line_end = end == LineEnd::lf ? "\n" : "\r\n";
  const std::array<platform::Piece, 2> line = {platform::Piece{text.data(), text.size()},
                                               platform::Piece{line_end.data(), line_end.size()}};
  work_.write(line);
}

void WorkFile::protect_model() noexcept {
  if (!model_mode_ || (*model_mode_ & k_owner_write) == 0) return;
  try {
    model_.put_mode(*model_mode_ & ~k_owner_write);
  } catch (...) {
    // Reports nothing: a file that stays writable is only less well guarded.
  }
}

void WorkFile::release_model() noexcept {
  if (!model_mode_ || (*model_mode_ & k_owner_write) == 0) return;
  try {
    model_.put_mode(*model_mode_);
  } catch (...) {
    // As above.
  }
}

}  // namespace ulpurge::log
