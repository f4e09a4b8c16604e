#include "log/rotated_file.h"

#include <vector>

#include "fault/fault.h"
#include "log/run_files.h"
#include "log/write_access.h"

namespace ulpurge::log {

RotatedFile::~RotatedFile() {
  if (committed_ || !own_mode_ || !kept_) return;
  // The mode first: the log's may keep its owner from changing its attributes.
  kept_->put_mode(*own_mode_);
  if (attributes_taken_) kept_->apply_user_attributes(own_attributes_);
}

void RotatedFile::adopt_log_mode() {
  platform::File& work = work_;
  const platform::Permissions wanted = model_.permissions();
  const std::string list = model_.access_list();
  const std::vector<platform::AccessEntry> entries = model_.access_entries();
  const std::vector<platform::UserAttribute> attributes = model_.user_attributes();
  const std::uint32_t own = work.permissions().mode;
  own_attributes_ = work.user_attributes();
  kept_ = work.duplicate();
  own_mode_ = own;
  // The attributes before the mode: a read-only log's mode must not stand in their way.
  if (attributes != own_attributes_) {
    work.apply_user_attributes(attributes);
    attributes_taken_ = true;
  }
  work.adopt(wanted);
  if (!list.empty()) work.apply_access_list(list);
  const auto member = [this](std::uint32_t user, std::uint32_t group) {
    return folder_.in_group(user, group);
  };
  if (!keeps_writers(writers_of(wanted, entries),
                     writers_of(work.permissions(), work.access_entries()), member)) {
    fault::raise_refusal(fault::k_fault_access_error, fault::Act::set_mode, k_work_file_name,
                         fault::Refusal::not_writable_by_board);
  }
}

void RotatedFile::sync() {
  work_.sync();
}

void RotatedFile::check_own(const std::optional<platform::FileIdentity>& named) {
  if (!named || *named != work_.identity() || !unchanged()) {
    fault::raise_refusal(fault::k_fault_file_in_use, fault::Act::rotate, k_work_file_name,
                         fault::Refusal::changed);
  }
}

bool RotatedFile::unchanged() {
  // With 500 bytes written, a size of 520 means 20 came from elsewhere.
  return work_.size() == work_.written();
}

void RotatedFile::append(std::string_view lines) {
  // The switch to append mode is made once, before the first append.
  if (!appending_) {
    work_.append_only();
    appending_ = true;
  }
  const platform::Piece piece{lines.data(), lines.size()};
  work_.write({&piece, 1});
}

}  // namespace ulpurge::log
