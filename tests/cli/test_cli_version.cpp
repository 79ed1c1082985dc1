// vexlo-cli --version: the project's version and the commit, printed before
// anything else is looked at, so no board is opened and no scenario read.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "version/version.h"

namespace vexlo {
namespace {

using testing::Cli;
using testing::CliRun;

TEST(CliVersion, TheProjectsVersionAndTheCommit) {
  EXPECT_EQ(std::string(version::Project()), VEXLO_PROJECT_VERSION_EXPECTED);
  const std::string commit = version::Commit();
  // The whole pattern is optional, so an empty commit passes; otherwise "-dirty" may only follow
  // at least seven lowercase hex digits, as in "0a1b2c3-dirty".
  EXPECT_TRUE(std::regex_match(commit, std::regex("([0-9a-f]{7,}(-dirty)?)?"))) << commit;
  // With no commit the text is the bare project version, without empty parentheses.
  EXPECT_EQ(std::string(version::Text()),
            commit.empty() ? std::string(version::Project()) : std::string(version::Project()) + " (" + commit + ")");
}

TEST(CliVersion, PrintedBeforeTheBoardOrTheCommandIsLookedAt) {
  const std::string expected = std::string("vexlo-cli ") + version::Text() + "\n";
  // The flag stands first, last and between other options, so its position must not matter.
  const std::vector<std::vector<std::string>> runs = {
      {"--version"},
      {"--version", "getver"},
      {"--version", "no-such-command"},
      {"--sim", "/no/such/scenario.json", "--version"},
      {"--board", "7", "--sdk", "missing.dll", "--version", "discover"},
  };
  for (const std::vector<std::string>& args : runs) {
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, 0) << args.front() << " " << r.err;
    EXPECT_EQ(r.out, expected) << args.front();
    // A complaint about the scenario path or the unknown command would fail here even with status
    // 0.
    EXPECT_EQ(r.err, "") << args.front();
  }
}

TEST(CliVersion, InTheUsageText) {
  const CliRun r = Cli({"--help"});
  // The newlines at both ends pin a whole line, so realigning the help's columns breaks this match
  // too.
  EXPECT_NE(r.out.find("\n  --version        the program's version and the commit it was built from\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace vexlo
