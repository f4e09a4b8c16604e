/*
 * Makes a uniquely named folder on construction and deletes its tree on destruction, optionally
 * switching the process's current directory meanwhile. That directory is shared by all threads.
 */
#include "support/scratch_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace ulpurge::test_support {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  if (std::getenv("ULPURGE_KEEP_SCRATCH") != nullptr) {
    std::fprintf(stderr, "scratch folder kept: %s\n", path_.c_str());
    return;
  }
  std::error_code error;
  ::chmod(path_.c_str(), 0700);
  // Each folder is opened up before the increment that descends into it; otherwise the walk would
  // stop there with an error. Links are skipped because chmod follows them and would change a
  // target outside the tree.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(path_, error);
}

CurrentScratchFolder::CurrentScratchFolder() : previous_(fs::current_path()) {
  fs::current_path(folder_.path());
}

CurrentScratchFolder::~CurrentScratchFolder() {
  std::error_code ignored;
  // The error code overload keeps a vanished directory from throwing out of the destructor.
  fs::current_path(previous_, ignored);
}

}  // namespace ulpurge::test_support
