// Whole production runs through qm7140-console on simulated disks of three geometries, judged
// afterwards from kestrel-sim's exports with fsck.fat and mtools.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/production_figures.h"
#include "engine/sim_disks.h"
#include "fatlib/boot_file_set.h"
#include "format/fake_disks.h"
#include "format/format_fixture.h"
#include "format/info_block.h"
#include "platform/system.h"
#include "station/production_stages.h"

namespace format {
namespace {

namespace fs = std::filesystem;
using engine_test::SimDisks;
using format_test::DiskImage;

// The station installed in a folder of its own with its settings file beside it.
class StationFolder {
 public:
  StationFolder() {
    std::string pattern = (platform::TempDirectory() / "qm-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    const fs::path bin = QM_BIN_DIR;
    fs::copy_file(bin / "qm7140-console", dir_ / "qm7140-console");
    for (const auto& entry : fs::directory_iterator(bin))
      if (entry.path().extension() == ".so") fs::create_symlink(entry.path(), dir_ / entry.path().filename());
  }
  ~StationFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  void WriteIni(const std::string& text) const {
    std::ofstream(dir_ / "KVD40RB.INI", std::ios::binary) << text;
  }
  std::string Ini() const {
    std::ifstream in(dir_ / "KVD40RB.INI", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Runs the console on `commands`; its output lines.
  std::vector<std::string> Run(const std::string& commands, int* rc) const {
    std::ofstream(dir_ / "input.txt") << commands;
    const std::string out = format_test::Shell("'" + (dir_ / "qm7140-console").string() + "' < '" +
                                               (dir_ / "input.txt").string() + "' 2>/dev/null", rc);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  fs::path dir_;
};

struct Geometry {
  const char* options;
  std::uint32_t block_sectors;
  bool fat32;
};
// A plain 128 MB disk; a flash type 3 disk with bad and weak blocks; a 4 GB disk (FAT32).
const Geometry kGeometries[] = {
    {"--blocks 1024 --block-sectors 256", 256, false},
    {"--blocks 2048 --block-sectors 128 --flash-type 3 --bad 0:5,0:77 --weak 0:9:2", 128, false},
    {"--blocks 16384 --block-sectors 512", 512, true},
};

struct RunCase {
  int grade;
  int format_type;
  int autorun;
  const char* label;  // DISK_NAME
};

std::string CaseName(const RunCase& c) {
  return "Grade" + std::to_string(c.grade) + "Type" + std::to_string(c.format_type) + "Autorun" +
         std::to_string(c.autorun) + (std::string(c.label) == "-" ? "NoLabel" : "Label");
}

class ProductionRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(ProductionRun, EveryDiskEndsFormattedCountedAndCleanAsItsKindSays) {
  if (!station::CProductionStages::HasFactStage() || !station::CProductionStages::HasFormatStage())
    GTEST_SKIP() << "this build lacks a stage";
  const RunCase& k = GetParam();
  SimDisks sim;
  std::vector<int> disks;
  for (const Geometry& g : kGeometries) disks.push_back(sim.Plug(g.options));
  for (int d : disks) ASSERT_GT(d, 0);

  StationFolder station;
  const fs::path iso_dir = station.dir() / "iso";
  fs::create_directories(iso_dir);
  std::ofstream(iso_dir / "AUTORUN.INF") << "[autorun]\r\nopen=setup.exe\r\n";
  std::string payload(150000, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 13 + 1);
  std::ofstream(iso_dir / "SETUP.EXE", std::ios::binary) << payload;
  const fs::path iso = station.dir() / "cd.iso";
  int rc = 0;
  format_test::Shell("xorriso -as mkisofs -quiet -V QMCD -o '" + iso.string() + "' '" + iso_dir.string() + "'", &rc);
  ASSERT_EQ(rc, 0);
  const auto iso_bytes = format_test::ReadFileBytes(iso);

  std::ostringstream ini;
  ini << "[OPERATE]\nFORMAT_TYPE=" << k.format_type << "\n[KVD40RB_IIR]\nSCAN_GRADE=" << k.grade
      << "\nV_NAME=Prod\nP_NAME=Maker\nDISK_NAME=" << k.label << "\nAUTORUN=" << k.autorun
      << "\nISO_FILE=" << iso.string() << "\n[PRODUCE]\nMONTH=7\nDAY=0\n";
  station.WriteIni(ini.str());
  const std::vector<std::string> lines = station.Run("start\nwait\nexit\n", &rc);
  ASSERT_EQ(rc, 0);

  // Factory programming sizes the CD-ROM area for the ISO only with AUTORUN 1 (no CD sizes are
  // configured), so FORMAT_TYPE 4 without it finds no room and ends as a plain disk that
  // says so.
  const bool cd_kind = k.format_type == 4;
  const bool cd_written = k.autorun == 1;
  const bool boot = k.format_type == 2 || k.format_type == 3;
  const std::string last = k.format_type == 0               ? "格式化完成。"
                           : cd_kind && cd_written ? "CD格式化完成。"
                           : cd_kind               ? "格式化完成（无CD-ROM区：CD-ROM区大小为0）"
                                                   : "格式化完成";
  for (std::size_t i = 0; i < disks.size(); ++i) {
    SCOPED_TRACE("disk " + std::to_string(i + 1));
    const std::string prefix = std::to_string(i + 1) + ": ";
    std::vector<std::string> texts;
    for (const std::string& l : lines)
      if (l.rfind(prefix, 0) == 0) texts.push_back(l.substr(prefix.size()));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), last);

    const fs::path disk_file = station.dir() / ("disk" + std::to_string(i) + ".img");
    const fs::path cd_file = station.dir() / ("cd" + std::to_string(i) + ".img");
    const fs::path iir_file = station.dir() / ("iir" + std::to_string(i) + ".bin");
    ASSERT_TRUE(format_test::Export(sim, disks[i], "disk", disk_file));
    ASSERT_TRUE(format_test::Export(sim, disks[i], "cd", cd_file));
    ASSERT_TRUE(format_test::Export(sim, disks[i], "iir", iir_file));
    const auto t = format_test::ReadFileBytes(iir_file);
    ASSERT_EQ(t.size(), 1536u);
    const std::uint32_t s = kGeometries[i].block_sectors;

    // The information block.
    EXPECT_EQ(t[info::kChecksum], ::CheckSum(t.data(), 511));
    // Byte 54: 4 for the HDD boot disk, 0 otherwise (DISK_TAG is 0); the CD-ROM kind leaves it.
    if (!cd_kind) {
      EXPECT_EQ(t[info::kDiskType], k.format_type == 3 ? kFixedDisk : kRemovableDisk);
    }
    if (k.format_type != 0) {
      EXPECT_EQ(t[info::kOptionFlags], kMergedOptionFlags);
      EXPECT_EQ(LoadLe32(t.data() + info::kSecureBlocks), 0u);
      EXPECT_EQ(LoadLe32(t.data() + info::kPrivateBlocks), 0u);
      EXPECT_EQ(t[info::kCdRomFlag], cd_kind ? 1 : 0);
    }
    const std::uint32_t cd_blocks = LoadLe32(t.data() + info::kCdRomBlocks);
    const auto cd = format_test::ReadFileBytes(cd_file);
    EXPECT_EQ(cd.size(), std::uint64_t{cd_blocks} * s * 512);
    if (cd_written) {
      EXPECT_EQ(t[info::kCdMark301], 1);
      EXPECT_EQ(t[info::kCdMark302], 1);
      EXPECT_EQ(t[info::kCdValue304] | t[info::kCdValue304 + 1] << 8, 10000);
      EXPECT_EQ(t[info::kCdValue306] | t[info::kCdValue306 + 1] << 8, 10000);
      ASSERT_GE(cd.size(), iso_bytes.size());
      EXPECT_TRUE(std::equal(iso_bytes.begin(), iso_bytes.end(), cd.begin()));
    } else if (k.format_type != 0) {
      EXPECT_EQ(cd_blocks, 0u);
    }

    // The disk area: its size is the data area, its volume clean, labelled, with its files.
    EXPECT_EQ(fs::file_size(disk_file), std::uint64_t{LoadLe32(t.data() + info::kDataBlocks)} * s * 512);
    DiskImage image(disk_file);
    EXPECT_EQ(image.PartitionStart(), k.format_type == 3 ? 63u : 32u);
    std::string fsck;
    EXPECT_EQ(image.Fsck(&fsck), 0) << fsck;
    EXPECT_EQ(image.Label(), std::string(k.label) == "-" ? "" : k.label);
    const auto boot_sector = image.Read(std::uint64_t{image.PartitionStart()} * 512, 512);
    ASSERT_EQ(boot_sector.size(), 512u);
    EXPECT_EQ(std::string(boot_sector.begin() + 82, boot_sector.begin() + 90) == "FAT32   ",
              kGeometries[i].fat32);
    if (boot) {
      const std::uint8_t track = k.format_type == 3 ? 63 : 32;
      for (int index : fatforge::BootSetIndexes(track)) {
        const fatforge::BootFile& f = fatforge::kBootFiles[index];
        const auto want = format_test::ReadFileBytes(format_test::BootFileDir() /
                                                     ("boot_" + std::to_string(f.resourceId) + ".bin"));
        EXPECT_EQ(image.File(f.fileName), want) << f.fileName;
      }
    }
  }

  // The exit stored the month grown by the disks produced, and a day count of 0.
  const int month = config::TodayLocalDate().day == 1 ? 0 : 7;
  const std::string stored = station.Ini();
  EXPECT_NE(stored.find("MONTH=" + std::to_string(month + static_cast<int>(disks.size()))), std::string::npos) << stored;
  EXPECT_NE(stored.find("DAY=0"), std::string::npos) << stored;
}

std::vector<RunCase> Cases() {
  std::vector<RunCase> cases;
  // Quick scan: every kind with and without the CD-ROM area, with and without a label.
  for (int type = 0; type <= 4; ++type)
    for (int autorun = 0; autorun <= 1; ++autorun)
      for (const char* label : {"QMDISK", "-"}) cases.push_back({0, type, autorun, label});
  // The other grades: every kind once, the CD-ROM area and the label alternating.
  for (int grade = 1; grade <= 3; ++grade)
    for (int type = 0; type <= 4; ++type)
      cases.push_back({grade, type, (grade + type) % 2, (grade + type) % 2 == 0 ? "GRADE" : "-"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, ProductionRun, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return CaseName(info.param); });

// A factory PC has other USB disks plugged in (the engineer's stick, a backup drive): a
// simulated disk with another firmware identifier stands for one, beside the station's.
class ForeignDiskBeside : public ::testing::TestWithParam<int> {};

TEST_P(ForeignDiskBeside, GetsNoCommandAndIsNeverNamedDuringAWholeRun) {
  if (!station::CProductionStages::HasFactStage() || !station::CProductionStages::HasFormatStage())
    GTEST_SKIP() << "this build lacks a stage";
  const int format_type = GetParam();
  SimDisks sim;
  const std::string geometry = "--blocks 256 --block-sectors 32";
  const int first = sim.Plug(geometry);
  const int foreign = sim.Plug(geometry + " --ident 'ACME    Thumb Drive'");
  const int second = sim.Plug(geometry);
  ASSERT_GT(first, 0);
  ASSERT_GT(foreign, 0);
  ASSERT_GT(second, 0);
  ASSERT_EQ(sim.Commands(foreign), 0);

  StationFolder station;
  station.WriteIni("[OPERATE]\nFORMAT_TYPE=" + std::to_string(format_type) +
                   "\n[KVD40RB_IIR]\nSCAN_GRADE=1\nV_NAME=Prod\nP_NAME=Maker\n"
                   "[PRODUCE]\nMONTH=7\nDAY=0\n");
  int rc = 0;
  const std::vector<std::string> lines = station.Run("start\nwait\nstats\nexit\n", &rc);
  ASSERT_EQ(rc, 0);
  // Both of the station's disks were produced: the run reached every stage, the format's
  // own device list included.
  std::vector<std::string> last(2);
  for (const std::string& l : lines)
    for (int row : {1, 2})
      if (l.rfind(std::to_string(row) + ": ", 0) == 0) last[row - 1] = l.substr(3);
  for (const std::string& text : last) EXPECT_NE(text.find("格式化完成"), std::string::npos) << text;
  EXPECT_EQ(sim.Commands(foreign), 0) << "the foreign disk was sent commands";
  for (const std::string& l : lines)
    EXPECT_EQ(l.find(SimDisks::Name(foreign)), std::string::npos) << "the foreign disk is named: " << l;
}

// The quick format path and the typed path open the stage's own device list.
INSTANTIATE_TEST_SUITE_P(FormatPaths, ForeignDiskBeside, ::testing::Values(0, 1),
                         [](const auto& info) { return "FormatType" + std::to_string(info.param); });
// Each row's texts after "start" in the console's output.
std::vector<std::string> RowTexts(const std::vector<std::string>& lines, int row) {
  const std::string prefix = std::to_string(row) + ": ";
  std::vector<std::string> texts;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) texts.push_back(l.substr(prefix.size()));
  return texts;
}

// Fake disks beside a sound one in one run with the quick final test: every fake fails the
// final test on its capacity and only the sound disk is counted.
TEST(FakeDiskRun, EveryFakeDiskFailsTheQuickFinalTestAndIsNeverCounted) {
  if (!station::CProductionStages::HasFactStage() || !station::CProductionStages::HasFormatStage())
    GTEST_SKIP() << "this build lacks a stage";
  const std::string geometry = "--blocks 1024 --block-sectors 256";
  const std::string ini =
      "[OPERATE]\nFORMAT_TYPE=0\n[KVD40RB_IIR]\nSCAN_GRADE=0\nV_NAME=Prod\nP_NAME=Maker\nDISK_NAME=QMDISK\n"
      "AUTORUN=0\n[VERIFY]\nMODE=1\n[PRODUCE]\nMONTH=0\nDAY=0\n";
  int rc = 0;
  // The capacity such a disk presents once produced.
  std::uint64_t capacity = 0;
  {
    SimDisks sim;
    const int disk = sim.Plug(geometry);
    StationFolder station;
    station.WriteIni(ini);
    station.Run("start\nwait\nexit\n", &rc);
    ASSERT_EQ(rc, 0);
    const fs::path file = station.dir() / "sound.img";
    ASSERT_TRUE(format_test::Export(sim, disk, "disk", file));
    capacity = fs::file_size(file) / 512;
  }
  ASSERT_GT(capacity, 200'000u);
  std::vector<format_test::FakeDisk> disks = format_test::FakeDisks(capacity, 256);
  disks.push_back({"sound", ""});
  SimDisks sim;
  for (const auto& d : disks) ASSERT_GT(sim.Plug(geometry + " " + d.faults), 0) << d.kind;
  StationFolder station;
  station.WriteIni(ini);
  const std::vector<std::string> lines = station.Run("start\nwait\nstats\nexit\n", &rc);
  ASSERT_EQ(rc, 0);
  for (std::size_t i = 0; i < disks.size(); ++i) {
    SCOPED_TRACE(disks[i].kind);
    const std::vector<std::string> texts = RowTexts(lines, static_cast<int>(i) + 1);
    ASSERT_FALSE(texts.empty());
    const bool sound = disks[i].faults.empty();
    EXPECT_EQ(texts.back(), sound ? "校验完成。" : "容量校验失败！");
  }
  const auto day = std::find_if(lines.rbegin(), lines.rend(),
                                [](const std::string& l) { return l.rfind("日生产量( 个 )：", 0) == 0; });
  ASSERT_NE(day, lines.rend());
  EXPECT_EQ(*day, "日生产量( 个 )：1") << "only the sound disk is counted";
}

}  // namespace
}  // namespace format
