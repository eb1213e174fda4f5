// Whole runs through qm7140-console on simulated disks: the scan grades find exactly the
// faults the disks were given, and the scan's own IIR block lands in the first good block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flash/flash_sim.h"
#include "flash/iir_table.h"

namespace flash {
namespace {

namespace fs = std::filesystem;
using flash_test::FlashBench;

// Runs the console, installed in `dir` with `ini` beside it, on `commands`; its output lines.
std::vector<std::string> RunConsole(const fs::path& dir, const std::string& ini, const std::string& commands) {
  // QM_BIN_DIR is a macro that must be defined outside this source and name the folder with the
  // built console and its shared libraries.
  const fs::path bin = QM_BIN_DIR;
  fs::create_directories(dir);
  // The program itself is copied while its libraries are only linked. A second run in the same
  // folder replaces the copy; links already there are skipped, because create_symlink throws on an
  // existing name.
  fs::copy_file(bin / "qm7140-console", dir / "qm7140-console", fs::copy_options::overwrite_existing);
  for (const auto& entry : fs::directory_iterator(bin))
    if (entry.path().extension() == ".so" && !fs::exists(dir / entry.path().filename()))
      fs::create_symlink(entry.path(), dir / entry.path().filename());
  std::ofstream(dir / "KVD40RB.INI", std::ios::binary | std::ios::trunc) << ini;
  std::ofstream(dir / "input.txt", std::ios::trunc) << commands;
  const std::string command =
      "'" + (dir / "qm7140-console").string() + "' < '" + (dir / "input.txt").string() + "' 2>/dev/null";
  std::vector<std::string> lines;
  std::FILE* p = ::popen(command.c_str(), "r");
  // With no pipe the result is empty, which the caller's check for an empty list turns into a test
  // failure.
  if (p == nullptr) return lines;
  char buffer[4096];
  std::string text;
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) text += buffer;
  ::pclose(p);
  // Splits at newlines without adding an empty line at the end: "a\nb\n" and "a\nb" both give two
  // lines.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// Keeps the lines that start with the row number, a colon and a space, and strips that prefix. The
// match is tied to position 0, so row 1 does not pick up "11: ...".
std::vector<std::string> SlotLines(const std::vector<std::string>& lines, int row) {
  const std::string prefix = std::to_string(row) + ": ";
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
  return out;
}

// The size is tested first, so an empty or very short block counts as having no signature instead
// of being read past its end.
bool HasSignature(const std::vector<std::uint8_t>& block) {
  return block.size() >= 4 && block[0] == 0x55 && block[1] == 0xAA && block[2] == 0x55 && block[3] == 0xAA;
}

TEST(ConsoleScan, GradesOneAndTwoFindTheGivenBadAndWeakBlocksAndTheIirSitsInTheFirstGoodBlock) {
  for (const int grade : {1, 2}) {
    for (const int fact_operate : {0, 1}) {
      SCOPED_TRACE("grade " + std::to_string(grade) + ", KX_FACT_OPERATE " + std::to_string(fact_operate));
      FlashBench bench;
      // Stuck blocks 0, 1 and 40; weak block 7 within the ECC limit of 4, weak block 9 beyond it.
      ASSERT_GT(bench.Plug("--blocks 1024 --block-sectors 16 --bad 0:0,0:1,0:40 --weak 0:7:2,0:9:6"), 0);
      const std::string ini = "[OPERATE]\nKX_FACT_OPERATE=" + std::to_string(fact_operate) +
                              "\n[KVD40RB_IIR]\nSCAN_GRADE=" + std::to_string(grade) +
                              "\nV_NAME=Prod\nP_NAME=Maker\nDISK_NAME=QMDISK\nVID=1234\nPID=5678\n[PRODUCE]\nMONTH=0\nDAY=0\n";
      const auto lines = RunConsole(bench.dir() / "station", ini, "start\nwait\nexit\n");
      const auto texts = SlotLines(lines, 1);
      ASSERT_FALSE(texts.empty());
      EXPECT_NE(std::find(texts.begin(), texts.end(), "KXSCAN开始运行."), texts.end());
      // Four are the stuck blocks 0, 1 and 40 plus weak block 9, whose 6 exceeds the limit of 4;
      // block 7 with 2 stays good.
      EXPECT_NE(std::find(texts.begin(), texts.end(), "扫描完成 坏块数：4"), texts.end());
      EXPECT_NE(std::find(texts.begin(), texts.end(), "KX_FACT成功！"), texts.end());
      EXPECT_EQ(std::count(texts.begin(), texts.end(), "开始写入IIR表"), fact_operate == 1 ? 3 : 1)
          << "twice more in the scan with KX_FACT_OPERATE 1";

      // The console ran as a process of its own, so the test opens the disk itself before reading
      // the raw blocks left behind.
      ASSERT_EQ(bench.Ready(), 1);
      EXPECT_FALSE(HasSignature(FlashBench::Block(0, 0)));
      EXPECT_FALSE(HasSignature(FlashBench::Block(0, 1)));
      const auto iir_block = FlashBench::Block(0, 2);
      ASSERT_TRUE(HasSignature(iir_block));
      std::uint8_t iir[KESTREL_IIR_SIZE] = {};
      ASSERT_NE(::ReadIIR(engine::DeviceHandle(0), iir, KESTREL_IIR_SIZE, 0), 0);
      EXPECT_TRUE(std::equal(iir, iir + 512, iir_block.begin())) << "the controller presents block 2";
      // VID=1234 is read as hexadecimal and stored low byte first.
      EXPECT_EQ(iir[8], 0x34);
      EXPECT_EQ(iir[9], 0x12);
    }
  }
}

}  // namespace
}  // namespace flash
