// Fuzz target for the line reader and the purge pass: every input is a log (after two leading
// bytes that choose the target name and the read block size), purged for real in a scratch
// directory and checked against the plain line rules.

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fault/fault.h"
#include "log/purge.h"
#include "log/purge_reference_testing.h"
#include "log/text_files.h"
#include "platform/posix_folder.h"

namespace {

using namespace ulpurge;

constexpr std::array<std::string_view, 4> k_targets = {"JOHN", "JO", "JOHN SMITH", "J\r"};
constexpr std::array<std::size_t, 5> k_block_sizes = {1, 7, 64, 4093, log::k_read_block_size};

void write_log(const std::string& bytes) {
  std::FILE* out = std::fopen("UPLOADLG.DEF", "wb");
  if (out == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
    std::abort();
  }
  std::fclose(out);
}

std::string read_work_file() {
  std::string bytes;
  std::FILE* in = std::fopen("TEMPUP.$$D", "rb");
  if (in == nullptr) std::abort();
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.append(chunk, n);
  std::fclose(in);
  return bytes;
}

log::testing::PassResult run_pass(const std::string& bytes, std::string_view target,
                                  std::size_t block_size) {
  write_log(bytes);
  platform::PosixFolder folder;
  log::TextFiles files(folder, block_size);
  log::testing::PassResult result;
  try {
    files.open_input(log::k_upload_log_name, log::k_upload_log);
    files.open_output(log::k_work_file_name, log::k_work_file);
    log::purge_pass(files, target,
                    [&] { result.reported_at.push_back(files.size(log::k_work_file)); });
  } catch (const fault::Fault& fault) {
    result.fault = fault.number;
  }
  files.close_all();
  result.work_file = read_work_file();
  return result;
}

}  // namespace

// The scratch directory the inputs are purged in, removed when the fuzzer exits.
std::filesystem::path g_scratch;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ulpurge-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) std::abort();
  g_scratch = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_scratch, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view target = k_targets[data[0] % k_targets.size()];
  const std::size_t block_size = k_block_sizes[data[1] % k_block_sizes.size()];
  const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  if (run_pass(bytes, target, block_size) != log::testing::reference_pass(bytes, target)) {
    std::fprintf(stderr, "purge pass and line rules disagree (target %zu bytes, block %zu)\n",
                 target.size(), block_size);
    std::abort();
  }
  return 0;
}
