// Runs the purge pass alone on an upload log in the current directory, the way the run
// sequence does: the upload log purged into the work file, each report counted instead of shown.
//
//   purge_bench TARGET [BLOCK_SIZE]
//
// Prints the number of lines left out to standard error.

#include <cstdio>
#include <cstdlib>

#include "fault/fault.h"
#include "log/purge.h"
#include "log/run_files.h"
#include "platform/posix_folder.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: purge_bench TARGET [BLOCK_SIZE]\n");
    return 2;
  }
  namespace log = ulpurge::log;
  ulpurge::platform::PosixFolder folder;
  log::RunFiles files(folder,
                      argc == 3 ? std::strtoul(argv[2], nullptr, 10) : log::k_read_block_size);
  unsigned long found = 0;
  try {
    files.open_upload_log();
    files.open_work_file();
    files.purge().pass(argv[1], [&] { ++found; });
    files.close_upload_log();
    files.close_work_file();
  } catch (const ulpurge::fault::Fault& fault) {
    std::fprintf(stderr, "fault %d\n", fault.number);
    files.close_all();
    return 1;
  }
  std::fprintf(stderr, "%lu lines left out\n", found);
  return 0;
}
