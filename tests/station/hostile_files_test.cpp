// Hostile files in the places the station reads from: a FIFO, a link to /dev/zero, a folder,
// an empty file, a file past its size limit and a link where none is taken, each in place of
// the ISO image, the patch file, a boot file beside the format library, the settings file and
// kestrel.ini. Every run is bounded in time: a station that blocks on such a file fails the
// case instead of hanging it. Boot disks whose system files cannot all be placed.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "engine/sim_disks.h"
#include "flash/iir_table.h"
#include "station/console_install.h"
#include "station/production_stages.h"

namespace {

namespace fs = std::filesystem;
using engine_test::SimDisks;
using station_test::ConsoleInstall;
using station_test::FormatLibrary;
using station_test::kRunTimedOut;
using station_test::Lines;
using station_test::RowTexts;

// Long enough for one disk's run many times over; a run still going then is a hang.
constexpr int kRunSeconds = 60;
// A 128 MB disk; grade 3 goes straight to factory programming and formatting.
constexpr char kDisk[] = "--blocks 1024 --block-sectors 256";

enum class Target { kIso, kAutorunIso, kPatch, kBootFile, kIni, kKestrelIni };
enum class Hostile { kFifo, kDevZero, kFolder, kEmpty, kOversize, kLink };

enum class Outcome {
  kProduced,         // counted, the row shows `text`
  kFailed,           // not counted, the row shows `text`
  kRefusedToStart,   // "Input Error!" and status 1
};

struct HostileCase {
  Target target;
  Hostile kind;
  Outcome outcome;
  const char* text;      // a text the row shows (UTF-8), or null
  bool patch_block = false;  // the disk's IIR table names a patch block
};

const char* TargetName(Target t) {
  switch (t) {
    case Target::kIso: return "Iso";
    case Target::kAutorunIso: return "AutorunIso";
    case Target::kPatch: return "Patch";
    case Target::kBootFile: return "BootFile";
    case Target::kIni: return "Ini";
    case Target::kKestrelIni: return "KestrelIni";
  }
  return "?";
}

const char* KindName(Hostile k) {
  switch (k) {
    case Hostile::kFifo: return "Fifo";
    case Hostile::kDevZero: return "DevZero";
    case Hostile::kFolder: return "Folder";
    case Hostile::kEmpty: return "Empty";
    case Hostile::kOversize: return "Oversize";
    case Hostile::kLink: return "Link";
  }
  return "?";
}

// Past the limit of each file: beyond the CD-ROM room of the disk, beyond the part of a patch
// file that is read, beyond the 64 MB that a settings or boot file may hold.
std::uint64_t OversizeOf(Target t) {
  switch (t) {
    case Target::kIso:
    case Target::kAutorunIso: return 200ull << 20;
    case Target::kPatch: return 300ull << 10;
    default: return (64ull << 20) + 1;
  }
}

void Plant(const fs::path& file, Hostile kind, std::uint64_t oversize) {
  fs::create_directories(file.parent_path());
  switch (kind) {
    case Hostile::kFifo:
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      break;
    case Hostile::kDevZero:
      fs::create_symlink("/dev/zero", file);
      break;
    case Hostile::kFolder:
      fs::create_directory(file);
      break;
    case Hostile::kEmpty:
      std::ofstream(file, std::ios::binary).flush();
      break;
    case Hostile::kOversize:
      std::ofstream(file, std::ios::binary).flush();
      fs::resize_file(file, oversize);
      break;
    case Hostile::kLink: {
      const fs::path real = file.parent_path().parent_path() / ("real-" + file.filename().string());
      std::ofstream(real, std::ios::binary) << "a regular file reached through a link";
      fs::create_symlink(real, file);
      break;
    }
  }
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void PrintTo(const HostileCase& c, std::ostream* os) { *os << TargetName(c.target) << KindName(c.kind); }

class HostileFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, IsRefusedAtOnceAndTheRunEndsAsItsStageSays) {
  if (!station::CProductionStages::HasFactStage() || !station::CProductionStages::HasFormatStage())
    GTEST_SKIP() << "this build lacks a stage";
  const HostileCase& k = GetParam();
  SimDisks sim;
  const int disk = sim.Plug(kDisk);
  ASSERT_GT(disk, 0);
  ConsoleInstall console(k.target == Target::kBootFile ? FormatLibrary::kCopied
                                                       : FormatLibrary::kLinked);
  const fs::path iso = console.Dir() / "cd.iso";
  const fs::path patch = console.Dir() / "patch.txt";
  int format_type = 0;
  int autorun = 0;
  fs::path planted;
  switch (k.target) {
    case Target::kIso: format_type = 4; planted = iso; break;
    case Target::kAutorunIso: autorun = 1; planted = iso; break;
    case Target::kPatch: planted = patch; break;
    case Target::kBootFile: format_type = 2; planted = console.Dir() / "bootfiles" / "IO.SYS"; break;
    case Target::kIni: planted = console.Ini(); break;
    case Target::kKestrelIni: planted = console.Dir() / "kestrel.ini"; break;
  }
  if (k.target != Target::kIni) {
    console.WriteIni("[OPERATE]\nFORMAT_TYPE=" + std::to_string(format_type) +
                     "\n[KVD40RB_IIR]\nSCAN_GRADE=3\nV_NAME=Prod\nP_NAME=Maker\nAUTORUN=" +
                     std::to_string(autorun) + "\nISO_FILE=" + iso.string() +
                     (k.target == Target::kPatch ? "\nPATCH_FILE=" + patch.string() : "") +
                     "\n[PRODUCE]\nMONTH=0\nDAY=0\n");
  }
  Plant(planted, k.kind, OversizeOf(k.target));

  std::string out, err;
  const int rc = console.Run("start\nwait\nexit\n", out, &err, "", kRunSeconds);
  ASSERT_NE(rc, kRunTimedOut) << "the station hung on " << planted << "\n" << out;
  if (k.outcome == Outcome::kRefusedToStart) {
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out, "Input Error!\n");
    // The refusal names the setting (the settings file itself when it is the hostile one).
    const char* key = k.target == Target::kIni ? "KVD40RB.INI"
                      : k.target == Target::kPatch ? "PATCH_FILE=" : "ISO_FILE=";
    EXPECT_NE(err.find(key), std::string::npos) << err;
    return;
  }
  ASSERT_EQ(rc, 0) << out << err;
  const std::vector<std::string> row = RowTexts(Lines(out), 1);
  if (k.text != nullptr) {
    EXPECT_NE(std::find(row.begin(), row.end(), k.text), row.end()) << k.text << "\n" << out;
  }
  const bool produced = k.outcome == Outcome::kProduced;
  EXPECT_EQ(std::find(row.begin(), row.end(), "格式化失败！") == row.end() &&
                std::find(row.begin(), row.end(), "写入磁盘信息失败！") == row.end(),
            produced)
      << out;
  const std::string ini = ConsoleInstall::ReadAll(console.Ini());
  EXPECT_NE(ini.find(produced ? "MONTH=1" : "MONTH=0"), std::string::npos) << ini;

  switch (k.target) {
    case Target::kBootFile:
      EXPECT_NE(err.find("IO.SYS"), std::string::npos) << "the refusal names the file\n" << err;
      break;
    case Target::kKestrelIni:
      // A refused kestrel.ini is said once, although the library looks at it on every call.
      EXPECT_EQ(Count(err, "kestrel.ini"), k.kind == Hostile::kEmpty ? 0u : 1u) << err;
      break;
    case Target::kPatch: {
      const fs::path iir = console.Dir() / "iir.bin";
      const std::string command = SimDisks::Tool() + " --dir '" + sim.dir().string() + "' export " +
                                  std::to_string(disk) + " --iir '" + iir.string() + "'";
      ASSERT_EQ(std::system(command.c_str()), 0);
      const std::string table = ConsoleInstall::ReadAll(iir);
      ASSERT_GT(table.size(), flash::iir::kPatchBlock);
      EXPECT_EQ(table[flash::iir::kPatchBlock] != 0, k.patch_block);
      break;
    }
    default:
      break;
  }
}

constexpr const char* kSystemFiles = "系统文件复制失败！";

// What each file does in each hostile form. An ISO image whose CD-ROM area is asked for must
// be an ISO 9660 image that the file holds whole, and a patch file that is set must be readable:
// anything else stops the station at its start, before a disk is touched. A patch file that is
// empty or too large keeps the meaning its reader gives it (read up to its limit); anything but
// a regular file is refused, and a boot file that cannot be used fails the boot disk.
const HostileCase kCases[] = {
    {Target::kIso, Hostile::kFifo, Outcome::kRefusedToStart, nullptr},
    {Target::kIso, Hostile::kDevZero, Outcome::kRefusedToStart, nullptr},
    {Target::kIso, Hostile::kFolder, Outcome::kRefusedToStart, nullptr},
    {Target::kIso, Hostile::kEmpty, Outcome::kRefusedToStart, nullptr},
    {Target::kIso, Hostile::kOversize, Outcome::kRefusedToStart, nullptr},
    {Target::kAutorunIso, Hostile::kFifo, Outcome::kRefusedToStart, nullptr},
    {Target::kAutorunIso, Hostile::kDevZero, Outcome::kRefusedToStart, nullptr},
    {Target::kAutorunIso, Hostile::kFolder, Outcome::kRefusedToStart, nullptr},
    {Target::kAutorunIso, Hostile::kEmpty, Outcome::kRefusedToStart, nullptr},
    {Target::kAutorunIso, Hostile::kOversize, Outcome::kRefusedToStart, nullptr},
    {Target::kPatch, Hostile::kFifo, Outcome::kRefusedToStart, nullptr},
    {Target::kPatch, Hostile::kDevZero, Outcome::kRefusedToStart, nullptr},
    {Target::kPatch, Hostile::kFolder, Outcome::kRefusedToStart, nullptr},
    {Target::kPatch, Hostile::kEmpty, Outcome::kProduced, "格式化完成。", true},
    {Target::kPatch, Hostile::kOversize, Outcome::kProduced, "格式化完成。", true},
    {Target::kBootFile, Hostile::kFifo, Outcome::kFailed, kSystemFiles},
    {Target::kBootFile, Hostile::kDevZero, Outcome::kFailed, kSystemFiles},
    {Target::kBootFile, Hostile::kFolder, Outcome::kFailed, kSystemFiles},
    {Target::kBootFile, Hostile::kEmpty, Outcome::kFailed, kSystemFiles},
    {Target::kBootFile, Hostile::kOversize, Outcome::kFailed, kSystemFiles},
    {Target::kBootFile, Hostile::kLink, Outcome::kFailed, kSystemFiles},
    {Target::kIni, Hostile::kFifo, Outcome::kRefusedToStart, nullptr},
    {Target::kIni, Hostile::kDevZero, Outcome::kRefusedToStart, nullptr},
    {Target::kIni, Hostile::kFolder, Outcome::kRefusedToStart, nullptr},
    {Target::kIni, Hostile::kEmpty, Outcome::kRefusedToStart, nullptr},
    {Target::kIni, Hostile::kOversize, Outcome::kRefusedToStart, nullptr},
    {Target::kKestrelIni, Hostile::kFifo, Outcome::kProduced, "格式化完成。"},
    {Target::kKestrelIni, Hostile::kDevZero, Outcome::kProduced, "格式化完成。"},
    {Target::kKestrelIni, Hostile::kFolder, Outcome::kProduced, "格式化完成。"},
    {Target::kKestrelIni, Hostile::kEmpty, Outcome::kProduced, "格式化完成。"},
    {Target::kKestrelIni, Hostile::kOversize, Outcome::kProduced, "格式化完成。"},
};

INSTANTIATE_TEST_SUITE_P(Files, HostileFile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return std::string(TargetName(info.param.target)) +
                                  KindName(info.param.kind);
                         });

// A boot disk whose set cannot be placed whole is not a boot disk: its format stage fails and
// it is not counted, and the file that could not be placed is named.
struct BootFileCase {
  const char* name;
  const char* file;         // in bootfiles/ beside the format library
  std::uint64_t bytes;      // its size (zeros)
};

void PrintTo(const BootFileCase& c, std::ostream* os) { *os << c.name; }

class BootDisk : public ::testing::TestWithParam<BootFileCase> {};

TEST_P(BootDisk, ThatCannotTakeItsSystemFilesFailsItsFormatStageAndIsNotCounted) {
  if (!station::CProductionStages::HasFactStage() || !station::CProductionStages::HasFormatStage())
    GTEST_SKIP() << "this build lacks a stage";
  const BootFileCase& k = GetParam();
  SimDisks sim;
  // 16 MB: a volume smaller than the COMMAND.COM below.
  ASSERT_GT(sim.Plug("--blocks 512 --block-sectors 64"), 0);
  ConsoleInstall console(FormatLibrary::kCopied);
  fs::create_directories(console.Dir() / "bootfiles");
  const fs::path file = console.Dir() / "bootfiles" / k.file;
  std::ofstream(file, std::ios::binary).flush();
  fs::resize_file(file, k.bytes);
  console.WriteIni("[OPERATE]\nFORMAT_TYPE=3\n[KVD40RB_IIR]\nSCAN_GRADE=3\nV_NAME=Prod\nP_NAME=Maker\n"
                   "[PRODUCE]\nMONTH=0\nDAY=0\n");
  std::string out, err;
  ASSERT_EQ(console.Run("start\nwait\nexit\n", out, &err, "", kRunSeconds), 0) << out << err;
  const std::vector<std::string> row = RowTexts(Lines(out), 1);
  EXPECT_NE(std::find(row.begin(), row.end(), kSystemFiles), row.end()) << out;
  EXPECT_EQ(row.back(), "格式化失败！") << out;
  EXPECT_NE(err.find(k.file), std::string::npos) << err;
  EXPECT_NE(ConsoleInstall::ReadAll(console.Ini()).find("MONTH=0"), std::string::npos);
}

const BootFileCase kBootCases[] = {
    {"EmptyIoSys", "IO.SYS", 0},
    {"CommandComLargerThanTheVolume", "COMMAND.COM", 20ull << 20},
};

INSTANTIATE_TEST_SUITE_P(Files, BootDisk, ::testing::ValuesIn(kBootCases),
                         [](const ::testing::TestParamInfo<BootFileCase>& info) {
                           return std::string(info.param.name);
                         });

// A temporary folder with no room left: the image cannot be written, and the row says so
// (with the folder) instead of a bare "格式化失败！"; the disk is not counted. The full folder
// is a small tmpfs, which only root may mount.
TEST(FullTemporaryFolder, IsNamedOnTheRowAndTheDiskIsNotCounted) {
  if (!station::CProductionStages::HasFormatStage()) GTEST_SKIP() << "this build lacks the format stage";
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a full temporary folder (tmpfs) needs root";
  SimDisks sim;
  ASSERT_GT(sim.Plug(kDisk), 0);
  ConsoleInstall console(FormatLibrary::kLinked);
  console.WriteIni("[KVD40RB_IIR]\nSCAN_GRADE=3\nV_NAME=Prod\nP_NAME=Maker\n[PRODUCE]\nMONTH=0\nDAY=0\n");
  const fs::path full = console.Dir() / "full-tmp";
  fs::create_directory(full);
  if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{full};
  {
    std::ofstream fill(full / "fill", std::ios::binary);
    const std::string block(4096, '\0');
    for (int i = 0; i < 1024 && fill; ++i) fill.write(block.data(), block.size());
  }
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", full.c_str(), 1);
  std::string out, err;
  const int rc = console.Run("start\nwait\nexit\n", out, &err, "", kRunSeconds);
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ASSERT_EQ(rc, 0) << out << err;
  const std::vector<std::string> row = RowTexts(Lines(out), 1);
  const std::string named = "临时文件夹已满，无法建立磁盘映像：" + full.string();
  EXPECT_NE(std::find(row.begin(), row.end(), named), row.end()) << out << err;
  EXPECT_EQ(std::find(row.begin(), row.end(), "格式化完成。"), row.end()) << out;
  EXPECT_NE(ConsoleInstall::ReadAll(console.Ini()).find("MONTH=0"), std::string::npos);
}

}  // namespace
