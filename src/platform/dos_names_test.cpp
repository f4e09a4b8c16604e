#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ulpurge::platform {
namespace {

// The entries a name stands for come from the listing only: on a case-insensitive mount the
// system would also answer to the name as asked, but that spelling is not the entry.
TEST(Spellings, TheListedSpellingsExactFirstThenInNameOrder) {
  struct Case {
    const char* label;
    std::vector<std::string> listed;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"exact only", {"UPLOADLG.DEF", "OTHER"}, {"UPLOADLG.DEF"}},
      {"listed in lower case only", {"uploadlg.def"}, {"uploadlg.def"}},
      {"exact first",
       {"uploadlg.def", "UPLOADLG.DEF", "UploadLg.Def"},
       {"UPLOADLG.DEF", "UploadLg.Def", "uploadlg.def"}},
      {"none", {"UPLOADLG.BAK", "UPLOADLG.DE"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spellings_of("UPLOADLG.DEF", c.listed), c.found) << c.label;
  }
}

}  // namespace
}  // namespace ulpurge::platform
