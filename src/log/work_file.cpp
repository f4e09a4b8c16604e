#include "log/work_file.h"

namespace ulpurge::log {

void WorkFile::take_mode() {
  const platform::Permissions wanted = model_.permissions();
  const std::uint32_t own = work_.permissions().mode;
  work_.adopt(wanted);
  own_mode_ = own;
  kept_ = work_.duplicate();
}

void WorkFile::sync() {
  work_.sync();
}

void WorkFile::put_own_mode_back() noexcept {
  if (own_mode_ && kept_) kept_->put_mode(*own_mode_);
}

}  // namespace ulpurge::log
