#include "log/work_file.h"

#include "log/text_files.h"

namespace ulpurge::log {

void WorkFile::take_mode() {
  platform::File& work = files_.system_file(number_);
  const platform::Permissions wanted = files_.system_file(model_).permissions();
  const std::uint32_t own = work.permissions().mode;
  work.adopt(wanted);
  own_mode_ = own;
  kept_ = work.duplicate();
}

void WorkFile::sync() {
  files_.flush(number_);
  files_.system_file(number_).sync();
}

void WorkFile::put_own_mode_back() noexcept {
  if (own_mode_ && kept_) kept_->put_mode(*own_mode_);
}

}  // namespace ulpurge::log
