#include "run/startup.h"

#include <gtest/gtest.h>

namespace ulpurge::run {
namespace {

bool yes() {
  return true;
}
bool no() {
  return false;
}

TEST(StartupChecks, FirstFailingCheckNamesTheRefusal) {
  struct Case {
    HostProbe probe;
    std::optional<std::string_view> refusal;
  };
  const Case cases[] = {
      {{yes, yes, yes}, std::nullopt},    {{no, yes, yes}, "No DOS 2.0+"},
      {{no, no, no}, "No DOS 2.0+"},      {{yes, no, yes}, "Program too big"},
      {{yes, no, no}, "Program too big"}, {{yes, yes, no}, "No 80286+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startup_refusal(c.probe), c.refusal);
  }
}

TEST(StartupChecks, ThisMachinePasses) {
  EXPECT_EQ(startup_refusal(real_host_probe()), std::nullopt);
}

}  // namespace
}  // namespace ulpurge::run
