// Fuzz target for the line reader, the purge pass and the preview: every input is a log (after
// two leading bytes that choose the target name and the read block size), purged and previewed
// in an in-memory folder and checked against the plain line rules.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fault/fault.h"
#include "log/preview.h"
#include "log/purge.h"
#include "log/run_files.h"
#include "support/fake_folder.h"
#include "support/purge_reference.h"

namespace {

using namespace ulpurge;

constexpr std::array<std::string_view, 4> k_targets = {"JOHN", "JO", "JOHN SMITH", "J\r"};
constexpr std::array<std::size_t, 5> k_block_sizes = {1, 7, 64, 4093, log::k_read_block_size};

test_support::PassResult run_pass(const std::string& bytes, std::string_view target,
                                  std::size_t block_size) {
  test_support::FakeFolder folder;
  folder.add_file(std::string(log::k_upload_log_name), bytes);
  log::RunFiles files(folder, block_size);
  test_support::PassResult result;
  try {
    files.open_upload_log();
    files.open_work_file();
    // The pass writes kept lines at its own pace: written out here to be measured.
    const auto report = [&] {
      files.purge().write_out();
      result.reported_at.push_back(files.work_file()->size());
    };
    files.purge().pass(target, report);
    files.purge().last_line(target, report);
  } catch (const fault::Fault& fault) {
    result.fault = fault.number;
  }
  files.close_all();
  result.work_file = folder.bytes(std::string(log::k_work_file_name)).value_or("");
  return result;
}

// The preview shows one line for each report the pass makes, and stops at the fault it meets.
bool preview_agrees(const std::string& bytes, std::string_view target, std::size_t block_size,
                    const test_support::PassResult& reference) {
  test_support::FakeFolder folder;
  folder.add_file(std::string(log::k_upload_log_name), bytes);
  std::size_t shown = 0;
  const log::Preview preview = log::preview_purge(
      folder, target, [&](std::string_view) { ++shown; }, block_size);
  return shown == reference.reported_at.size() && preview.found == shown &&
         (preview.fault ? preview.fault->number : 0) == reference.fault && folder.changes().empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view target = k_targets[data[0] % k_targets.size()];
  const std::size_t block_size = k_block_sizes[data[1] % k_block_sizes.size()];
  const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const test_support::PassResult reference = test_support::reference_pass(bytes, target);
  if (run_pass(bytes, target, block_size) != reference) {
    std::fprintf(stderr, "purge pass and line rules disagree (target %zu bytes, block %zu)\n",
                 target.size(), block_size);
    std::abort();
  }
  if (!preview_agrees(bytes, target, block_size, reference)) {
    std::fprintf(stderr, "preview and line rules disagree (target %zu bytes, block %zu)\n",
                 target.size(), block_size);
    std::abort();
  }
  return 0;
}
