// Workers read the settings file at once through their own CProfile; the window thread may
// replace it by a write (only while no worker runs, but a reader must still never see half a
// file).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/profile.h"
#include "config/test_files.h"

namespace config {
namespace {

using config_test::TempFolder;
using config_test::WriteFile;

constexpr int kWorkers = 16;

// Each KEY_i holds i * 7, so a reader can work out the right value from the key alone; KEY_199
// holds 1393.
std::string ManyKeys() {
  std::string content = "[KVD40RB_IIR]\r\n";
  for (int i = 0; i < 200; ++i) content += "KEY_" + std::to_string(i) + "=" + std::to_string(i * 7) + "\r\n";
  content += "VID=1F2E\r\nV_NAME=\xd0\xc7\xb9\xe2\r\n";
  return content;
}

TEST(ProfileConcurrency, SixteenReadersGetTheRightValues) {
  TempFolder folder;
  std::string ini = folder.File("KVD40RB.INI");
  WriteFile(ini, ManyKeys());
  // The threads only count mismatches; the test thread checks the sum once they have been joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    // `w` is captured by value because the loop changes it while the thread runs. The rest can be
    // references, as the joins below come before those objects go away.
    workers.emplace_back([&, w] {
      CProfile profile(ini);
      for (int round = 0; round < 40; ++round) {
        // Spreads the workers over different keys in the same round: worker 2 in round 3 reads
        // KEY_47 (26 + 21), and the remainder keeps the index below 200.
        int i = (w * 13 + round * 7) % 200;
        std::int32_t value = -1;
        if (profile.ReadInt("KVD40RB_IIR", "KEY_" + std::to_string(i), -1, value) != 1 ||
            value != i * 7) {
          ++wrong;
        }
        std::uint32_t vid = 0;
        if (profile.ReadHexNumber("KVD40RB_IIR", "VID", 0, vid) != 1 || vid != 0x1F2E) ++wrong;
        if (profile.ReadString("KVD40RB_IIR", "V_NAME").bytes() != "\xd0\xc7\xb9\xe2") ++wrong;
      }
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ProfileConcurrency, AFileReplacedWhileBeingReadIsSeenWhole) {
  TempFolder folder;
  std::string ini = folder.File("KVD40RB.INI");
  WriteFile(ini, ManyKeys() + "[PRODUCE]\r\nMONTH=0\r\n");
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 8; ++r) {
    readers.emplace_back([&] {
      CProfile profile(ini);
      while (!stop.load()) {
        std::int32_t value = -1;
        // The writer changes only MONTH, so this value must hold in every version of the file.
        // KEY_199 is the last numbered key, so a file cut short before it would be noticed.
        if (profile.ReadInt("KVD40RB_IIR", "KEY_199", -1, value) != 1 || value != 199 * 7) ++wrong;
        ++reads;
      }
    });
  }
  CProfile writer(ini);
  int failed_writes = 0;
  for (int i = 1; i <= 150; ++i) {
    if (writer.WriteInt("PRODUCE", "MONTH", i * 1000) == 0) ++failed_writes;
  }
  while (reads.load() < 100) std::this_thread::yield();
  // The wait above makes sure that at least 100 reads took place even if the writes finished
  // first. Without this flag the readers would loop for ever and the joins would not return.
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failed_writes, 0);
  EXPECT_EQ(wrong.load(), 0);
  std::int32_t month = 0;
  EXPECT_EQ(writer.ReadInt("PRODUCE", "MONTH", 0, month), 1);
  // The last of the 150 writes stored 150 * 1000.
  EXPECT_EQ(month, 150000);
  EXPECT_EQ(folder.Names().size(), 1u) << "no temporary file left";
}

}  // namespace
}  // namespace config
