/*
 * Checks how the station's settings folder is chosen from the QM7140_HOME value, the program's
 * folder, the current folder and the installed layout. Each FolderCase feeds one run of the
 * parameterized test, which passes everything as arguments and so depends on neither the real
 * environment nor the disk layout. A separate test looks at the layout built into this program.
 */
#include "platform/station_folder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>

namespace {

namespace fs = std::filesystem;

const platform::InstalledLayout kPackage{"/usr/bin", "/var/lib/qm7140"};

struct FolderCase {
  const char* scenario;
  const char* home;  // QM7140_HOME, null when unset
  const char* executable_folder;
  platform::InstalledLayout layout;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FolderCase; without it a failing case would print as raw bytes.
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.scenario; }

class StationFolderRule : public ::testing::TestWithParam<FolderCase> {};

TEST_P(StationFolderRule, ChoosesTheFolder) {
  const FolderCase& c = GetParam();
  // "/home/op" stands for the current folder and matters only for a relative home: "st3/../st4"
  // becomes /home/op/st4, with the dots resolved.
  EXPECT_EQ(platform::ChooseStationFolder(c.home, c.executable_folder, "/home/op", c.layout),
            fs::path(c.expected))
      << c.scenario;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StationFolderRule,
    ::testing::Values(
        FolderCase{"a build tree keeps the settings beside the program", nullptr,
                   "/src/build/default/bin", kPackage, "/src/build/default/bin"},
        FolderCase{"an installed program keeps them in the package's folder", nullptr,
                   "/usr/bin", kPackage, "/var/lib/qm7140"},
        FolderCase{"the installed folder named otherwise is the same folder", nullptr,
                   "/usr/./lib/../bin", kPackage, "/var/lib/qm7140"},
        FolderCase{"a program copied beside the installed folder is no installed one",
                   nullptr, "/usr/bin/extra", kPackage, "/usr/bin/extra"},
        FolderCase{"QM7140_HOME names the folder of an installed program", "/srv/station2",
                   "/usr/bin", kPackage, "/srv/station2"},
        FolderCase{"QM7140_HOME names the folder of a build tree's program", "/srv/station2",
                   "/src/build/default/bin", kPackage, "/srv/station2"},
        FolderCase{"a relative QM7140_HOME is taken from the current folder", "st3/../st4",
                   "/usr/bin", kPackage, "/home/op/st4"},
        FolderCase{"an empty QM7140_HOME counts as unset", "", "/usr/bin", kPackage,
                   "/var/lib/qm7140"},
        FolderCase{"a build without an installed layout keeps the program's folder", nullptr,
                   "/usr/bin", platform::InstalledLayout{}, "/usr/bin"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a case name, and names must be
      // unique in the suite. Spaces become underscores and other characters are dropped, so "the
      // package's folder" gives "the_packages_folder". Two scenarios differing only in punctuation
      // would collide.
      std::string name;
      for (const char* c = info.param.scenario; *c != '\0'; ++c) {
        // The cast matters because isalnum is undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        else if (*c == ' ') name += '_';
      }
      return name;
    });

TEST(StationFolder, ThisBuildsLayoutIsAbsoluteAndNamedAfterTheStation) {
  const auto& layout = platform::ThisBuildsLayout();
  EXPECT_TRUE(layout.programs.is_absolute()) << layout.programs;
  EXPECT_TRUE(layout.data.is_absolute()) << layout.data;
  // A trailing slash would make filename() empty and fail here.
  EXPECT_EQ(layout.data.filename(), "qm7140");
}

}  // namespace
