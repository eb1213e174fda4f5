// The device library's operations of a production run, through the sg backend's code down to
// its one seam, where the simulated controller takes each SG_IO request: every command block
// and data phase the backend would send to a real disk is judged by the firmware model.
#include <gtest/gtest.h>

#include <grp.h>

#include <array>
#include <cstdlib>
#include <map>
#include <numeric>
#include <vector>

#include "kestrel/byte_order.h"
#include "kestrel/command_codec.h"
#include "kestrel/kestrel.h"
#include "kestrel/sg/sg_backend.h"
#include "kestrel/sg/sg_channel.h"
#include "kestrel/sg/sg_system.h"
#include "kestrel/sim/sim_folder.h"
#include "kestrel/sg/sg_fixture.h"
#include "kestrel/sim_fixture.h"

namespace {

using namespace kestrel;
using namespace kestrel_sg_test;

// How often `word` stands in `text`.
std::size_t Occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++count;
  return count;
}

// A sysfs tree with one USB disk per simulated disk (sg2 -> sdb, sg3 -> sdc, ...), the library
// switched to the sg backend, and the seam handing each node's requests to its disk.
class SgSequenceTest : public kestrel_test::SimFolderTest {
 protected:
  void SetUp() override {
    SimFolderTest::SetUp();
    ASSERT_FALSE(tmp_.Path().empty());
    ::setenv("KESTREL_BACKEND", "sg", 1);
  }
  void TearDown() override {
    SimFolderTest::TearDown();
    sg::ReplaceSgSystem({});
    ::unsetenv("KESTREL_BACKEND");
  }

  // Plugs the disks, each behind a node of its own, and installs the tree and the seam.
  void PlugOnNodes(const std::vector<sim::DiskDescription>& disks,
                   std::set<std::uint8_t> refused_opcodes = {}, int open_error = 0) {
    std::vector<FakeScsiDevice> devices;
    for (std::size_t i = 0; i < disks.size(); ++i) {
      const auto n = Plug(disks[i]);
      ASSERT_NE(n, 0u);
      const std::string sg = "sg" + std::to_string(i + 2);
      // sysfs shows what the disk's INQUIRY answered: its identifier, padded with blanks.
      std::string ident = disks[i].ident;
      ident.resize(kFirmwareIdLength, ' ');
      devices.push_back({.sg = sg, .block = std::string("sd") + char('b' + i),
                         .vendor = ident.substr(0, 8), .model = ident.substr(8),
                         .max_hw_sectors_kb = max_transfer_kb_});
      numbers_[tmp_.Path() / "dev" / sg] = n;
    }
    WriteSysfs(tmp_.Path() / "sys", devices);
    const auto root = dir_;
    auto numbers = numbers_;
    sg::ReplaceSgSystem(sg::SgSystem{
        .sysfs_root = tmp_.Path() / "sys",
        .dev_root = tmp_.Path() / "dev",
        .open = [root, numbers, refused_opcodes, open_error, this](
                    const std::filesystem::path& node, int& error) -> std::unique_ptr<sg::CSgDevice> {
          ++open_attempts_;
          error = open_error;
          const auto it = numbers.find(node);
          if (open_error || it == numbers.end()) {
            if (!open_error) error = ENOENT;
            return nullptr;
          }
          std::string why;
          auto controller = sim::CSimFolder(root).Open(it->second, why);
          if (!controller) {
            error = ENODEV;
            return nullptr;
          }
          // The two sense formats alternate between opened nodes.
          auto device = std::make_unique<CSimSgDevice>(
              controller, opened_++ % 2 ? SenseFormat::kDescriptor : SenseFormat::kFixed,
              refused_opcodes, unknown_opcodes_);
          devices_.push_back(device.get());
          return device;
        }});
  }

  static std::string NameOf(DeviceHandle h) {
    char name[32] = {};
    return KestrelDeviceName(h, name, sizeof name) ? name : "";
  }

  // A station block through KX_DeviceIO.
  static int32_t Vendor(DeviceHandle h, std::uint8_t op, std::uint8_t sub, std::uint8_t param,
                        std::span<std::uint8_t> data, int32_t direction, int32_t* status = nullptr) {
    std::uint8_t block[12] = {op, sub, param};
    return KX_DeviceIO(h, block, 12, static_cast<int32_t>(data.size()), data.data(), direction,
                       status);
  }

  TempFolder tmp_;
  std::map<std::filesystem::path, std::uint32_t> numbers_;
  int max_transfer_kb_ = 512;  // the host adapter's limit of every node
  std::set<std::uint8_t> unknown_opcodes_;  // blocks every node's device does not know
  std::vector<CSimSgDevice*> devices_;  // owned by the open channels
  unsigned opened_ = 0;
  unsigned open_attempts_ = 0;  // nodes the backend tried to open, opened or not
};

sim::DiskDescription SmallDisk() {
  sim::DiskDescription d;
  d.blocks = 64;
  d.block_sectors = 16;
  d.zone_blocks = 64;
  d.flash_id = std::array<std::uint8_t, 8>{0xEC, 0xD3, 0x51, 0x95, 0x58, 0, 0, 0};
  return d;
}

TEST_F(SgSequenceTest, ProductionSequenceThroughTheSeam) {
  PlugOnNodes({SmallDisk()});
  const auto handles = OpenAll();
  ASSERT_EQ(handles.size(), 1u);
  const DeviceHandle h = handles[0];
  EXPECT_EQ(NameOf(h), "sdb");
  char node[16] = {};
  ASSERT_NE(KestrelDeviceNode(h, node, sizeof node), 0);
  EXPECT_STREQ(node, "/dev/sdb") << "the disk information names the node the operator finds";
  char small[8] = {};
  EXPECT_EQ(KestrelDeviceNode(h, small, sizeof small), 0) << "a node that does not fit is refused";

  // Opening, information, flash type, state.
  EXPECT_EQ(GetFlashNum(h, 0, 0, 0), 1);
  std::array<std::uint8_t, KESTREL_DEVICE_INFO_SIZE> info{};
  ASSERT_NE(GetDeviceInfo(h, info.data()), 0);
  EXPECT_EQ(LoadLe32(&info[KESTREL_INFO_FLASH_COUNT]), 1u);
  EXPECT_EQ(LoadLe32(&info[KESTREL_INFO_BLOCKS_PER_CHIP]), 64u);
  EXPECT_EQ(LoadLe32(&info[KESTREL_INFO_BLOCK_SECTORS]), 16u);
  int32_t type = -1, tolerance = 7;
  EXPECT_NE(GetFlasType(h, &type, &tolerance), 0);
  EXPECT_EQ(type, static_cast<int32_t>(sim::kDefaultFlashType));
  EXPECT_EQ(GetWriteProtectState(h), 0);
  EXPECT_EQ(TestUnitrdy(h), 1);

  // Detection: flash identification, parameter record, removal, apply, state.
  std::array<std::uint8_t, 8> flash_id{};
  int32_t status = -5;
  EXPECT_NE(Vendor(h, 0xF5, 0x05, 0, flash_id, KESTREL_DIR_TO_HOST, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(flash_id, (std::array<std::uint8_t, 8>{0xEC, 0xD3, 0x51, 0x95, 0x58, 0, 0, 0}));
  std::vector<std::uint8_t> record(512, 0x5A);
  EXPECT_NE(Vendor(h, 0xF5, 0x06, 0, record, KESTREL_DIR_TO_DEVICE), 0);
  EXPECT_NE(Vendor(h, 0x1E, 0x00, 0, {}, KESTREL_DIR_TO_HOST), 0);
  EXPECT_NE(Vendor(h, 0xF5, 0x07, 0, {}, KESTREL_DIR_TO_HOST), 0);
  std::uint8_t state = 0;
  EXPECT_NE(Vendor(h, 0xF5, 0x08, 0, {&state, 1}, KESTREL_DIR_TO_HOST, &status), 0);
  EXPECT_EQ(state, kFlashStateConfigured);
  std::array<std::uint8_t, 8> stats{};
  EXPECT_NE(Vendor(h, 0xF5, 0x04, 0, stats, KESTREL_DIR_TO_HOST), 0);
  EXPECT_EQ(LoadLe32(&stats[0]), 64u);
  EXPECT_EQ(LoadLe32(&stats[4]), 64u);

  // Erase and raw blocks.
  const std::size_t block_bytes = 16 * 512;
  std::vector<std::uint8_t> pattern(2 * block_bytes), back(2 * block_bytes);
  std::iota(pattern.begin(), pattern.end(), std::uint8_t{3});
  ASSERT_NE(EraseFlash(h, 0, 10, 2), 0);
  ASSERT_NE(ReadBlock(h, 10, 1, back.data(), 0), 0);
  EXPECT_TRUE(std::all_of(back.begin(), back.begin() + block_bytes, [](std::uint8_t b) { return b == 0xFF; }));
  ASSERT_NE(WriteBlock(h, 10, 2, pattern.data(), 0), 0);
  ASSERT_NE(ReadBlock(h, 10, 2, back.data(), 0), 0);
  EXPECT_EQ(back, pattern);
  ASSERT_NE(EraseFlash(h, 0, 12, 1), 0);
  EXPECT_NE(WriteBlockCheck(h, 12, 1, pattern.data(), 0), 0);

  // The IIR block: programmed raw, rewritten by WriteIIR, read back, presented as hidden
  // sector 0.
  std::vector<std::uint8_t> iir_block(block_bytes, 0);
  iir_block[0] = 0x55, iir_block[1] = 0xAA, iir_block[2] = 0x55, iir_block[3] = 0xAA;
  StoreLe32(&iir_block[87], 30);  // data-area blocks
  ASSERT_NE(EraseFlash(h, 0, 0, 1), 0);
  ASSERT_NE(WriteBlock(h, 0, 1, iir_block.data(), 0), 0);
  std::vector<std::uint8_t> iir(iir_block.begin(), iir_block.begin() + KESTREL_IIR_SIZE);
  StoreLe32(&iir[87], 40);
  for (std::size_t i = 512; i < iir.size(); ++i) iir[i] = static_cast<std::uint8_t>(i * 7);
  iir[511] = CheckSum(iir.data(), 511);
  ASSERT_NE(WriteIIR(h, iir.data(), KESTREL_IIR_SIZE, 0), 0);
  std::vector<std::uint8_t> iir_back(KESTREL_IIR_SIZE);
  ASSERT_NE(ReadIIR(h, iir_back.data(), KESTREL_IIR_SIZE, 0), 0);
  EXPECT_EQ(iir_back, iir);
  std::vector<std::uint8_t> sector(512);
  ASSERT_NE(ReadDisk(h, 0, 1, sector.data(), KESTREL_AREA_HIDDEN), 0);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), iir.begin()));
  EXPECT_NE(Vendor(h, 0xE9, 0x02, 0, {}, KESTREL_DIR_TO_HOST), 0);

  // Format: mode 3, the disk's size from the IIR table, sectors across a command's limit.
  EXPECT_NE(Vendor(h, 0xE0, 0x01, kModeDisk, {}, KESTREL_DIR_TO_HOST), 0);
  std::uint8_t mode = 0;
  EXPECT_NE(Vendor(h, 0xE0, 0x02, 0, {&mode, 1}, KESTREL_DIR_TO_HOST), 0);
  std::uint32_t sectors = 0, sector_size = 0;
  ASSERT_NE(ReadLogicCapacoty(h, &sectors, &sector_size), 0);
  EXPECT_EQ(sectors, 40u * 16);
  EXPECT_EQ(sector_size, 512u);
  std::vector<std::uint8_t> disk(300 * 512), disk_back(300 * 512);
  for (std::size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<std::uint8_t>(i / 512 + i);
  ASSERT_NE(WriteDisk(h, 1, 300, disk.data(), KESTREL_AREA_DISK), 0);
  ASSERT_NE(ReadDisk(h, 1, 300, disk_back.data(), KESTREL_AREA_DISK), 0);
  EXPECT_EQ(disk_back, disk);
  // Beyond the end of the disk the device refuses, and the call fails.
  EXPECT_EQ(ReadDisk(h, static_cast<int32_t>(sectors), 1, disk_back.data(), KESTREL_AREA_DISK), 0);

  // Every request carried its time-out.
  ASSERT_FALSE(devices_.empty());
  EXPECT_GT(devices_.back()->requests_, 20u);
  EXPECT_GT(devices_.back()->last_timeout_, 0u);
}

TEST_F(SgSequenceTest, FirmwareIdentifierMatchedAsAWhole) {
  struct Case {
    const char* ident;
    bool opened;
  };
  const Case cases[] = {
      {"QM7140SECRAUTO  RuzUD202", true},
      {"QM7140SECRAUTO  RuzUD203", false},   // last character
      {"qM7140SECRAUTO  RuzUD202", false},   // first character's case
      {"QM7140SECRAUTO RuzUD202", false},    // one blank between the halves
      {"QM7140SECRAUTO   RuzUD20", false},   // a blank too many
      {"QM7140SECRAUTO  RuzUD20", false},    // shorter: padded with a blank
  };
  std::vector<sim::DiskDescription> disks;
  for (const auto& c : cases) {
    auto d = SmallDisk();
    d.ident = c.ident;
    disks.push_back(d);
  }
  PlugOnNodes(disks);
  const auto opened = OpenAll();
  std::vector<std::string> names;
  for (auto h : opened) names.push_back(NameOf(h));
  EXPECT_EQ(names, (std::vector<std::string>{"sdb"}));
  // Without an identifier, the supported firmware's is meant.
  EXPECT_EQ(OpenAll(nullptr).size(), 1u);
  // Only the node of the disk that carries it was ever opened: the others were judged from
  // sysfs and never got a command.
  EXPECT_EQ(opened_, 1u);
  for (std::uint32_t n = 2; n <= std::size(cases); ++n) {
    std::string error;
    auto controller = sim::CSimFolder(dir_).Open(n, error);
    ASSERT_NE(controller, nullptr) << error;
    EXPECT_EQ(controller->State().Commands().load(), 0u) << cases[n - 1].ident;
  }
}

TEST_F(SgSequenceTest, RefusalsCarryTheirSenseInBothFormats) {
  PlugOnNodes({SmallDisk(), SmallDisk()});
  auto backend = std::make_shared<sg::CSgBackend>();
  for (const char* id : {"sg2", "sg3"}) {  // fixed sense, then descriptor sense
    SCOPED_TRACE(id);
    auto channel = backend->Open(id, std::string(kSupportedFirmwareId));
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->Name(), std::string(id) == "sg2" ? "sdb" : "sdc");
    std::array<std::uint8_t, 4> data{};
    auto r = channel->Carry(EncodeVendor(0xC7, 0x01), DataDirection::kToHost, data);
    EXPECT_TRUE(r.delivered);
    EXPECT_EQ(r.status, kStatusCheckCondition);
    EXPECT_EQ(r.sense_key, kSenseIllegalRequest);
    EXPECT_EQ(r.asc, kAscInvalidOpcode);
    // A data phase in the wrong direction is refused by the device, with its own reason.
    std::array<std::uint8_t, kDeviceInfoSize> info{};
    r = channel->Carry(EncodeVendor(kOpLibrary, kSubDeviceInfo), DataDirection::kToDevice, info);
    EXPECT_EQ(r.sense_key, kSenseIllegalRequest);
    EXPECT_EQ(r.asc, kAscInvalidField);
    r = channel->Carry(EncodeVendor(kOpLibrary, kSubDeviceInfo), DataDirection::kToHost, info);
    EXPECT_TRUE(r.Good());
    EXPECT_EQ(r.transferred, kDeviceInfoSize);
  }
}

TEST_F(SgSequenceTest, SilentOrRemovedDeviceFailsTheCall) {
  auto dying = SmallDisk();
  dying.fail_after = 12;
  PlugOnNodes({SmallDisk(), dying});
  const auto handles = OpenAll();
  ASSERT_EQ(handles.size(), 2u);
  // The second disk stops answering: each call fails once the device has been given up.
  int32_t failed_at = -1;
  for (int32_t i = 0; i < 40 && failed_at < 0; ++i)
    if (!TestUnitrdy(handles[1])) failed_at = i;
  EXPECT_GE(failed_at, 0);
  // The request that timed out was the last one the device was given.
  ASSERT_EQ(devices_.size(), 2u);
  const unsigned asked = devices_[1]->requests_;
  EXPECT_EQ(TestUnitrdy(handles[1]), 0);
  EXPECT_EQ(devices_[1]->requests_, asked);
  int32_t status = 0;
  std::uint8_t mode = 0;
  EXPECT_EQ(Vendor(handles[1], 0xE0, 0x02, 0, {&mode, 1}, KESTREL_DIR_TO_HOST, &status), 0);
  EXPECT_EQ(status, KESTREL_STATUS_NO_ANSWER);
  // The first disk goes on, until it is pulled out.
  EXPECT_EQ(TestUnitrdy(handles[0]), 1);
  std::string error;
  ASSERT_TRUE(Folder().Unplug(numbers_.begin()->second, error)) << error;
  EXPECT_EQ(TestUnitrdy(handles[0]), 0);
  std::vector<std::uint8_t> sector(512);
  EXPECT_EQ(ReadDisk(handles[0], 0, 1, sector.data(), KESTREL_AREA_DISK), 0);
}

TEST_F(SgSequenceTest, SectorTransfersBeyondTheAdaptersLimitGoInParts) {
  max_transfer_kb_ = 8;  // 16 sectors, exactly one raw block of the small disk
  PlugOnNodes({SmallDisk()});
  const auto handles = OpenAll();
  ASSERT_EQ(handles.size(), 1u);
  const DeviceHandle h = handles[0];
  std::vector<std::uint8_t> disk(300 * 512), back(300 * 512);
  for (std::size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<std::uint8_t>(i * 13 + i / 512);
  ASSERT_NE(WriteDisk(h, 5, 300, disk.data(), KESTREL_AREA_DISK), 0);
  ASSERT_NE(ReadDisk(h, 5, 300, back.data(), KESTREL_AREA_DISK), 0);
  EXPECT_EQ(back, disk);
  std::vector<std::uint8_t> hidden(40 * 512, 0x6B), hidden_back(40 * 512);
  ASSERT_NE(WriteDisk(h, 2, 40, hidden.data(), KESTREL_AREA_HIDDEN), 0);
  ASSERT_NE(ReadDisk(h, 2, 40, hidden_back.data(), KESTREL_AREA_HIDDEN), 0);
  EXPECT_EQ(hidden_back, hidden);
  // The parts are cut at the other end too: sectors 0 .. 4 and 305 on are untouched.
  std::vector<std::uint8_t> edge(5 * 512, 0x11);
  ASSERT_NE(ReadDisk(h, 0, 5, edge.data(), KESTREL_AREA_DISK), 0);
  EXPECT_TRUE(std::all_of(edge.begin(), edge.end(), [](std::uint8_t b) { return b == 0; }));
  // A raw block fits; no request was larger than the limit.
  std::vector<std::uint8_t> block(16 * 512);
  EXPECT_NE(ReadBlock(h, 3, 1, block.data(), 0), 0);
  ASSERT_FALSE(devices_.empty());
  EXPECT_EQ(devices_.back()->largest_transfer_, 8u * 1024);
}

TEST_F(SgSequenceTest, RawBlockBeyondTheAdaptersLimitIsRefusedWithAWord) {
  max_transfer_kb_ = 4;  // half a raw block
  PlugOnNodes({SmallDisk()});
  const auto handles = OpenAll();
  ASSERT_EQ(handles.size(), 1u);
  std::vector<std::uint8_t> block(16 * 512);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ReadBlock(handles[0], 3, 1, block.data(), 0), 0);
  EXPECT_EQ(ReadBlock(handles[0], 3, 1, block.data(), 0), 0);
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Occurrences(out, "8192 bytes"), 1u) << out;
  EXPECT_NE(out.find("max_sectors"), std::string::npos) << out;
}

TEST_F(SgSequenceTest, MissingRawIoRightsOpenNothingAndSayWhyOnce) {
  // The kernel's command filter lets INQUIRY through but refuses the controller's own blocks
  // to a program without raw I/O rights.
  PlugOnNodes({SmallDisk()}, {kOpFactoryReload, kOpDeviceMode, kOpFlash, kOpLibrary});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(OpenAll().empty());
  EXPECT_TRUE(OpenAll().empty());
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Occurrences(out, "CAP_SYS_RAWIO"), 1u) << out;
  EXPECT_NE(out.find((tmp_.Path() / "dev/sg2").string()), std::string::npos) << out;
}

TEST_F(SgSequenceTest, IdentifierWithoutTheFirmwareIsNamedOnce) {
  char problem[1024];
  while (KestrelTakeProblem(problem, sizeof problem) != 0) {}  // earlier tests' problems
  // A disk answers INQUIRY with the identifier but calls the controller's blocks unknown
  // operations, as a plain USB disk does.
  unknown_opcodes_ = {kOpFactoryReload, kOpDeviceMode, kOpFlash, kOpLibrary};
  PlugOnNodes({SmallDisk()});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(OpenAll().empty());
  EXPECT_TRUE(OpenAll().empty());
  const std::string out = ::testing::internal::GetCapturedStderr();
  const std::string node = (tmp_.Path() / "dev/sg2").string();
  EXPECT_EQ(Occurrences(out, node), 1u) << out;
  EXPECT_NE(out.find("not a QM7140 controller"), std::string::npos) << out;
  ASSERT_NE(KestrelTakeProblem(problem, sizeof problem), 0);
  EXPECT_NE(std::string(problem).find("command block F6"), std::string::npos) << problem;
  EXPECT_EQ(KestrelTakeProblem(problem, sizeof problem), 0) << "taken once";

  // Other refusals of a controller block are the device's answers, not a word to the operator.
  unknown_opcodes_.clear();
  auto backend = std::make_shared<sg::CSgBackend>();
  auto channel = backend->Open("sg2", std::string(kSupportedFirmwareId));
  ASSERT_NE(channel, nullptr);
  std::array<std::uint8_t, kDeviceInfoSize> info{};
  const auto r = channel->Carry(EncodeVendor(kOpLibrary, kSubDeviceInfo), DataDirection::kToDevice, info);
  EXPECT_EQ(r.asc, kAscInvalidField);
  EXPECT_EQ(KestrelTakeProblem(problem, sizeof problem), 0);
}

TEST_F(SgSequenceTest, NodeWithoutAccessIsNamedOnceWithTheRemedy) {
  char problem[1024];
  while (KestrelTakeProblem(problem, sizeof problem) != 0) {}  // earlier tests' problems
  PlugOnNodes({SmallDisk()}, {}, EACCES);
  // The node exists, owned by this process's group (as the kernel's nodes are by "root" or
  // "disk"): adding the operator to that group would open every disk of the machine, so the
  // remedy never names it.
  const std::string node = (tmp_.Path() / "dev/sg2").string();
  std::filesystem::create_directories(tmp_.Path() / "dev");
  std::ofstream(node).put('\0');
  const group* own = ::getgrgid(::getegid());
  ASSERT_NE(own, nullptr);
  const std::string own_group = std::string("'") + own->gr_name + "'";
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(OpenAll().empty());
  EXPECT_TRUE(OpenAll().empty());
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Occurrences(out, node), 1u) << out;
  EXPECT_NE(out.find("udev rule"), std::string::npos) << out;
  EXPECT_NE(out.find("group 'qm7140'"), std::string::npos) << out;
  if (own_group != "'qm7140'") {
    EXPECT_EQ(out.find(own_group), std::string::npos) << out;
  }

  // The station takes the same text once to show it in its window.
  ASSERT_NE(KestrelTakeProblem(problem, sizeof problem), 0);
  EXPECT_NE(std::string(problem).find(node), std::string::npos) << problem;
  EXPECT_NE(std::string(problem).find("udev rule"), std::string::npos) << problem;
  EXPECT_EQ(KestrelTakeProblem(problem, sizeof problem), 0) << "taken once";
}

// A foreign disk's node: one the operator may not open, one another process holds, one that
// opens.
class ForeignSgDisk : public SgSequenceTest, public ::testing::WithParamInterface<int> {};

TEST_P(ForeignSgDisk, IsNeitherOpenedNorNamed) {
  char problem[1024];
  while (KestrelTakeProblem(problem, sizeof problem) != 0) {}  // earlier tests' problems
  auto foreign = SmallDisk();
  foreign.ident = "ACME    Thumb Drive";
  PlugOnNodes({foreign}, {}, GetParam());
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(OpenAll().empty());
  EXPECT_TRUE(OpenAll(nullptr).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(open_attempts_, 0u) << "the foreign disk's node was opened";
  EXPECT_EQ(KestrelTakeProblem(problem, sizeof problem), 0) << problem;
  char names[32] = {};
  EXPECT_EQ(KestrelHeldDevices(names, sizeof names), 0) << names;
}

INSTANTIATE_TEST_SUITE_P(NodeStates, ForeignSgDisk, ::testing::Values(EACCES, EBUSY, 0));

TEST_F(SgSequenceTest, ANodeAnotherStationHoldsIsNamedFromSysfsAndLeftAlone) {
  PlugOnNodes({SmallDisk()}, {}, EBUSY);
  EXPECT_TRUE(OpenAll().empty());
  char names[32] = {};
  EXPECT_EQ(KestrelHeldDevices(names, sizeof names), 1);
  EXPECT_EQ(std::string(names), "sdb\n");
  EXPECT_EQ(opened_, 0u) << "no device was opened";
}

}  // namespace
