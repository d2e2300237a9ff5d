// scripts/with-desktop.sh with a stand-in X server: the display it hands the command is the
// one its own server named, however the server's line reaches it.
#include "TestData.h"

#include <gtest/gtest.h>
#include <test_support/run_command.h>
#include <test_support/temp_dir.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

namespace {

struct DisplayLine {
    std::string name;
    std::string writes; // the stand-in's shell commands that write to its display descriptor
};

void PrintTo(const DisplayLine &line, std::ostream *out)
{
    *out << line.name;
}

class ThrowAwayDesktop : public ::testing::TestWithParam<DisplayLine> {};

// Display 12 named in one write, and in two with a pause longer than the script's read
// timeout between them; display 1 (the prefix) answers too, as another desktop's would.
TEST_P(ThrowAwayDesktop, TheCommandGetsTheDisplayItsServerNamed)
{
    const test_support::TempDir bin;
    const std::filesystem::path xvfb = bin.write("Xvfb", "#!/bin/bash\n"
                                                         "# -displayfd FD ...\n"
                                                         "fd=$2\n"
                                                         + GetParam().writes + "\nexec sleep 120\n");
    const std::filesystem::path xdpyinfo = bin.write("xdpyinfo", "#!/bin/sh\n"
                                                                 "# -display NAME\n"
                                                                 "[ \"$2\" = :12 ] || [ \"$2\" = :1 ]\n");
    std::filesystem::permissions(xvfb, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    std::filesystem::permissions(xdpyinfo, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);

    test_support::CommandOptions options;
    options.env["PATH"] = bin.path().string() + ":" + std::getenv("PATH");
    options.timeout = std::chrono::seconds(60);
    const test_support::CommandResult run = test_support::run_command(
        {testDataPath(u"../scripts/with-desktop.sh").toStdString(), "--", "sh", "-c", "printf %s \"$DISPLAY\""}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ":12") << run.err;
}

INSTANTIATE_TEST_SUITE_P(Writes, ThrowAwayDesktop,
                         ::testing::Values(DisplayLine{"OneWrite", "printf '12\\n' >&\"$fd\""},
                                           DisplayLine{"DigitsThenTheRestLater",
                                                       "printf 1 >&\"$fd\"; sleep 0.6; printf '2\\n' >&\"$fd\""}),
                         [](const ::testing::TestParamInfo<DisplayLine> &info) { return info.param.name; });

} // namespace
