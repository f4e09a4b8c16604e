#pragma once
// Scratch folders: a fresh folder under the system's temporary folder for each test, removed
// with everything in it afterwards, even what a test left without write or search permission.
// With ULPURGE_KEEP_SCRATCH set in the environment it is kept, and its path goes to standard
// error, for a look at what a failing test left behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

namespace ulpurge::test_support {

class ScratchFolder {
 public:
  // Throws std::system_error when no folder can be made.
  explicit ScratchFolder(std::string_view prefix = "ulpurge");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A scratch folder that is the current directory while it lives; the directory the test
// started in is the current one again before the folder is removed.
class CurrentScratchFolder {
 public:
  CurrentScratchFolder();
  ~CurrentScratchFolder();
  CurrentScratchFolder(const CurrentScratchFolder&) = delete;
  CurrentScratchFolder& operator=(const CurrentScratchFolder&) = delete;

  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  std::filesystem::path previous_;
  ScratchFolder folder_;
};

// For a test suite whose every test runs in a scratch folder of its own.
class ScratchFolderTest : public ::testing::Test {
 protected:
  CurrentScratchFolder scratch_;
};

}  // namespace ulpurge::test_support
