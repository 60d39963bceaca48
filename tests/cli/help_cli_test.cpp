// End-to-end runs of --help and -h (banner and usage, status 0, exactly like a run without
// parameters) and of --version and -V (the banner's first line alone).
#include <gtest/gtest.h>

#include "common/cli_runner.h"

namespace ixo {
namespace {

using test::run_ixo;
using test::TempDir;

const char* const kWorkFiles[] = {"$$temp~~.dat", "~~temp$$.dat", "~~temp$$.out"};
const char kUsageEnd[] = " MM  Turn OFF multimedia detection (faster compression)\r\n";

TEST(HelpCli, HelpAndHPrintBannerAndUsageLikeNoParameters) {
  TempDir dir;
  const auto plain = run_ixo(dir.path(), {});
  ASSERT_EQ(plain.status, 0);
  ASSERT_TRUE(plain.output.ends_with(kUsageEnd));
  for (const char* word : {"--help", "-h"}) {
    for (const char* name : kWorkFiles) test::write_file(dir / name, "stale");
    const auto result = run_ixo(dir.path(), {word});
    EXPECT_EQ(result.status, 0) << word;
    EXPECT_EQ(result.output, plain.output) << word;
    EXPECT_EQ(result.errors, "") << word;
    for (const char* name : kWorkFiles) EXPECT_FALSE(std::filesystem::exists(dir / name)) << word << " " << name;
  }
  // Nothing was created, not even the archive .IXO that a bare command word implies.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(HelpCli, BannerFirstLineCarriesTheProjectVersion) {
  TempDir dir;
  const auto result = run_ixo(dir.path(), {"--help"});
  EXPECT_TRUE(result.output.starts_with("IXO " IXO_VERSION " ")) << result.output.substr(0, 80);
}

TEST(HelpCli, OtherSpellingsAndCompanionsPrintOnlyTheBanner) {
  TempDir dir;
  const auto banner_only = run_ixo(dir.path(), {"Q"});
  ASSERT_EQ(banner_only.status, 0);
  ASSERT_EQ(banner_only.output.find("Usage:"), std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--HELP"}, {"-H"}, {"-help"}, {"--h"}, {"help"}, {"--help", "x"},
        {"-h", "-h"}}) {
    const auto result = run_ixo(dir.path(), args);
    EXPECT_EQ(result.status, 0) << args[0];
    EXPECT_EQ(result.output, banner_only.output) << args[0] << " (" << args.size() << " parameters)";
  }
}

TEST(HelpCli, VersionAndCapitalVPrintTheBannerFirstLineAloneAndTouchNothing) {
  TempDir dir;
  const auto help = run_ixo(dir.path(), {"--help"});
  const std::string first_line = help.output.substr(0, help.output.find("\r\n") + 2);
  ASSERT_TRUE(first_line.starts_with("IXO " IXO_VERSION " ")) << first_line;
  for (const char* name : kWorkFiles) test::write_file(dir / name, "stale");
  for (const char* word : {"--version", "-V"}) {
    const auto result = run_ixo(dir.path(), {word});
    EXPECT_EQ(result.status, 0) << word;
    EXPECT_EQ(result.output, first_line) << word;
    EXPECT_EQ(result.errors, "") << word;
    // It is no command: not even the work files are looked at.
    for (const char* name : kWorkFiles) EXPECT_TRUE(std::filesystem::exists(dir / name)) << word << " " << name;
  }
  // Not alone, or spelt otherwise, it is an unknown command word: the whole banner.
  const auto banner_only = run_ixo(dir.path(), {"Q"});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version", "x"}, {"--VERSION"}, {"-v"}, {"-version"}}) {
    const auto result = run_ixo(dir.path(), args);
    EXPECT_EQ(result.status, 0) << args[0];
    EXPECT_EQ(result.output, banner_only.output) << args[0] << " (" << args.size() << " parameters)";
  }
}

}  // namespace
}  // namespace ixo
