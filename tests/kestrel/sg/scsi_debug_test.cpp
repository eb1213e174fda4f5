// Against the kernel's scsi_debug disk, through the real sg driver and SG_IO: enumeration,
// identification, capacity, a read, a refused controller block with its sense data, and a
// command the device never answers. Skipped (saying so) when the kernel offers no scsi_debug
// disk.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "kestrel/command_codec.h"
#include "kestrel/sg/sg_backend.h"
#include "kestrel/sg/sg_io_request.h"
#include "kestrel/sg/sysfs_disks.h"

namespace {

using namespace kestrel;

// The scsi_debug disk's sg node, loading the module (with removable media, so that the
// station takes it for a candidate) when the system lets us.
std::optional<sg::SgDisk> FindScsiDebugDisk() {
  auto find = [] () -> std::optional<sg::SgDisk> {
    for (const auto& disk : sg::ListSgDisks("/sys", "/dev"))
      if (disk.model.rfind("scsi_debug", 0) == 0) return disk;
    return std::nullopt;
  };
  if (auto disk = find()) return disk;
  if (!std::filesystem::exists("/sys/module/scsi_debug") &&
      std::system("modprobe -q scsi_debug removable=1 >/dev/null 2>&1") != 0)
    return std::nullopt;
  return find();
}

TEST(ScsiDebug, EnumeratesAndReadsThroughTheRealDriver) {
  const auto disk = FindScsiDebugDisk();
  if (!disk) GTEST_SKIP() << "this kernel offers no scsi_debug disk (module absent or not loadable)";
  if (!std::filesystem::exists(disk->node))
    GTEST_SKIP() << "scsi_debug disk " << disk->block_name << " has no node " << disk->node;

  sg::CSgBackend backend;
  const std::string firmware_id = sg::FirmwareIdOf(*disk);
  const auto ids = backend.Enumerate(firmware_id);
  if (std::find(ids.begin(), ids.end(), disk->sg_name) == ids.end())
    GTEST_SKIP() << "scsi_debug was loaded without removable media; the station does not offer it";
  auto channel = backend.Open(disk->sg_name, firmware_id);
  ASSERT_NE(channel, nullptr) << "cannot open " << disk->node;
  EXPECT_EQ(channel->Name(), disk->block_name);

  std::array<std::uint8_t, kInquiryDataSize> inquiry{};
  ASSERT_TRUE(channel->Carry(EncodeInquiry(), DataDirection::kToHost, inquiry).Good());
  EXPECT_EQ(DecodeFirmwareId(inquiry), disk->vendor.substr(0, 8) + disk->model.substr(0, 16));
  EXPECT_TRUE(channel->Carry(EncodeTestUnitReady(), DataDirection::kNone, {}).Good());

  std::array<std::uint8_t, kReadCapacitySize> capacity{};
  ASSERT_TRUE(channel->Carry(EncodeReadCapacity(), DataDirection::kToHost, capacity).Good());
  std::uint32_t sectors = 0, size = 0;
  DecodeCapacityData(capacity, sectors, size);
  EXPECT_GT(sectors, 0u);
  EXPECT_EQ(size, 512u);

  std::vector<std::uint8_t> data(2 * 512, 0xEE);
  const auto r = channel->Carry(EncodeRead(0, 2), DataDirection::kToHost, data);
  ASSERT_TRUE(r.Good());
  EXPECT_EQ(r.transferred, data.size());

  // The controller's own blocks mean nothing to scsi_debug: a refusal with sense data.
  std::array<std::uint8_t, kDeviceInfoSize> info{};
  const auto refused = channel->Carry(EncodeVendor(kOpLibrary, kSubDeviceInfo), DataDirection::kToHost, info);
  if (!refused.delivered) GTEST_SKIP() << "the driver refused the vendor block (no raw I/O rights)";
  EXPECT_EQ(refused.status, kStatusCheckCondition);
  EXPECT_EQ(refused.sense_key, kSenseIllegalRequest);
  EXPECT_EQ(refused.asc, kAscInvalidOpcode);
}

// Writes one of scsi_debug's driver parameters; false when it cannot.
bool SetScsiDebug(const char* parameter, int value) {
  std::ofstream f(std::string("/sys/bus/pseudo/drivers/scsi_debug/") + parameter);
  f << value << "\n";
  f.flush();
  return static_cast<bool>(f);
}

TEST(ScsiDebug, ACommandNeverAnsweredEndsWithinItsTimeLimitAndTheDiskIsGivenUp) {
  const auto disk = FindScsiDebugDisk();
  if (!disk) GTEST_SKIP() << "this kernel offers no scsi_debug disk (module absent or not loadable)";
  sg::CSgBackend backend;
  auto channel = backend.Open(disk->sg_name, sg::FirmwareIdOf(*disk));
  if (!channel) GTEST_SKIP() << "cannot open " << disk->node << " (not a removable scsi_debug disk?)";
  ASSERT_TRUE(channel->Carry(EncodeTestUnitReady(), DataDirection::kNone, {}).Good());
  // From now on the device ignores every command, as a firmware that stopped answering.
  if (!SetScsiDebug("every_nth", 1) || !SetScsiDebug("opts", 4))
    GTEST_SKIP() << "scsi_debug's parameters cannot be set (not root?)";
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto r = channel->Carry(EncodeTestUnitReady(), DataDirection::kNone, {});
  const auto took = Clock::now() - start;
  const auto again_start = Clock::now();
  const auto again = channel->Carry(EncodeTestUnitReady(), DataDirection::kNone, {});
  const auto again_took = Clock::now() - again_start;
  SetScsiDebug("opts", 0);
  SetScsiDebug("every_nth", 0);
  EXPECT_FALSE(r.delivered);
  // The kernel gives the command up at its time-out, aborts it and returns it; the channel's
  // own wait ends a little later at the latest.
  EXPECT_GE(took, std::chrono::milliseconds(sg::kTimeoutQuickMs));
  EXPECT_LT(took, std::chrono::milliseconds(sg::kTimeoutQuickMs + 3000));
  // The disk is given up: the next block fails without waiting.
  EXPECT_FALSE(again.delivered);
  EXPECT_LT(again_took, std::chrono::milliseconds(500));
}

}  // namespace
