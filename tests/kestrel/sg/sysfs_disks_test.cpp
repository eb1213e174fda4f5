// Enumeration of the sg nodes' disks from a sysfs tree of files, and the messages about
// nodes the station may not use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "kestrel/kestrel.h"
#include "kestrel/sg/access_messages.h"
#include "kestrel/sg/hotplug_batch.h"
#include "kestrel/sg/sg_backend.h"
#include "kestrel/sg/sg_node.h"
#include "kestrel/sg/sysfs_disks.h"
#include "kestrel/sg/sg_fixture.h"

namespace {

using namespace kestrel::sg;
using namespace kestrel_sg_test;

// Checks the sg disk layer without hardware. The fixture writes a small sysfs tree into a
// temporary folder, and its tests run listing, single-node reading and the backend's choice of
// disks over that tree. The plain tests below need no tree: they check name parsing, the problem
// messages up to the C interface, the merging of hotplug events, and waiting on and opening nodes
// with pipes and ordinary files standing in for devices.
class SysfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.Path().empty());
    // Fields left out take the description's defaults, which the tests rely on: sg2 names only its
    // block disk, yet is expected to be USB, removable and of the supported identifier. sg10
    // stands before sg2 so that the listing cannot pass by keeping the order of creation.
    WriteSysfs(Sys(), {
                          {.sg = "sg0", .block = "sda", .usb = false, .removable = false,
                           .vendor = "ATA     ", .model = "Samsung SSD 870 "},
                          {.sg = "sg1", .block = "sr0", .type = 5, .usb = false},
                          {.sg = "sg10", .block = "sdk", .max_hw_sectors_kb = 120},
                          {.sg = "sg2", .block = "sdb"},
                          {.sg = "sg3", .block = "", .type = 0},  // disk without its sd driver
                          {.sg = "sg4", .block = "sdc", .usb = false, .removable = true,
                           .vendor = "Linux   ", .model = "scsi_debug      "},
                          {.sg = "sg5", .block = "sdd", .usb = true, .removable = false},
                          {.sg = "sg6", .block = "sde", .vendor = "ACME    ",
                           .model = "Thumb Drive     "},  // the engineer's own stick
                      });
    // Entries of the class folder that are no sg node.
    std::filesystem::create_directories(Sys() / "class/scsi_generic/power");
  }
  std::filesystem::path Sys() const { return tmp_.Path() / "sys"; }
  TempFolder tmp_;
};

TEST_F(SysfsTest, ListsTheSdDisksBehindSgNodesInNodeOrder) {
  const auto disks = ListSgDisks(Sys(), "/dev");
  struct Want {
    const char* sg;
    const char* block;
    bool usb, removable;
  };
  // Order is by node number: sorted as text, sg10 would come before sg2. Two entries drop out, sg1
  // because its type is 5 and sg3 because it has no block name.
  const Want want[] = {{"sg0", "sda", false, false}, {"sg2", "sdb", true, true},
                       {"sg4", "sdc", false, true},  {"sg5", "sdd", true, false},
                       {"sg6", "sde", true, true},   {"sg10", "sdk", true, true}};
  ASSERT_EQ(disks.size(), std::size(want));
  for (std::size_t i = 0; i < disks.size(); ++i) {
    SCOPED_TRACE(want[i].sg);
    EXPECT_EQ(disks[i].sg_name, want[i].sg);
    EXPECT_EQ(disks[i].block_name, want[i].block);
    EXPECT_EQ(disks[i].node, std::filesystem::path("/dev") / want[i].sg);
    EXPECT_EQ(disks[i].usb, want[i].usb);
    EXPECT_EQ(disks[i].removable, want[i].removable);
  }
  EXPECT_EQ(disks[0].model, "Samsung SSD 870 ");
  // Limits are in bytes while sysfs gives kilobytes: sg10, last at index 5, has 120, so 120 * 1024
  // = 122880. sg2 shows the fixture's default of 512.
  EXPECT_EQ(disks[1].max_transfer, 512u * 1024);
  EXPECT_EQ(disks[5].max_transfer, 120u * 1024);
}

TEST_F(SysfsTest, BackendOffersUsbAndRemovableDisksOfTheIdentifierOnly) {
  std::vector<std::filesystem::path> opened;
  CSgBackend backend(SgSystem{.sysfs_root = Sys(), .dev_root = "/dev",
                              .open = [&](const std::filesystem::path& node, int& error)
                                  -> std::unique_ptr<CSgDevice> {
                                opened.push_back(node);
                                error = ENOENT;
                                return nullptr;
                              }});
  const std::string supported(kestrel::kSupportedFirmwareId);
  // One of the two flags is enough: sg5 is USB but not removable, and sg4 below is removable but
  // not USB. The identifier is the vendor padded to 8 characters followed by the model padded to
  // 16, so the spaces count in the comparison.
  EXPECT_EQ(backend.Enumerate(supported), (std::vector<std::string>{"sg2", "sg5", "sg10"}));
  EXPECT_EQ(backend.Enumerate("Linux   scsi_debug      "), (std::vector<std::string>{"sg4"}));
  EXPECT_EQ(backend.Enumerate("ACME    Thumb Drive     "), (std::vector<std::string>{"sg6"}));
  // The machine's own fixed disk is never offered, whatever its identifier.
  EXPECT_TRUE(backend.Enumerate("ATA     Samsung SSD 870 ").empty());
  // Neither the fixed disk, nor a disk of another identifier, nor a name that is no node is
  // opened, even when named.
  for (const char* id : {"sg0", "sg1", "sg4", "sg6", "../sg2"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(backend.Open(id, supported), nullptr);
  }
  EXPECT_EQ(backend.Open("sg0", "ATA     Samsung SSD 870 "), nullptr);
  // The streamed front() is evaluated only when the check fails, and then the list has an element.
  EXPECT_TRUE(opened.empty()) << opened.front();
  // A disk of the identifier is opened.
  EXPECT_EQ(backend.Open("sg2", supported), nullptr);
  EXPECT_EQ(opened, (std::vector<std::filesystem::path>{"/dev/sg2"}));
}

TEST_F(SysfsTest, ReadsOneNodeAndRefusesOtherNames) {
  const auto disk = ReadSgDisk(Sys(), tmp_.Path() / "dev", "sg10");
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->block_name, "sdk");
  EXPECT_EQ(disk->node, tmp_.Path() / "dev/sg10");
  // Each name fails for its own reason: sg1 is no disk, sg3 has no block device, sg99 has no
  // entry, power exists but is no node, and the rest do not have the form of sg plus a number.
  for (const char* name : {"sg1", "sg3", "sg99", "power", "sg", "sgx", "sda"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ReadSgDisk(Sys(), "/dev", name));
  }
  // A missing sysfs root gives an empty list, not an exception.
  EXPECT_TRUE(ListSgDisks(tmp_.Path() / "missing", "/dev").empty());
}

TEST(SgNumber, OfNodeNames) {
  EXPECT_EQ(SgNumber("sg0"), 0u);
  EXPECT_EQ(SgNumber("sg12"), 12u);
  // The largest 32-bit number is still accepted; one more, in the list below, must be refused,
  // since wrapping would turn it into sg0. Zero is a valid number, so failure needs the empty
  // result.
  EXPECT_EQ(SgNumber("sg4294967295"), 4294967295u);
  for (const char* bad : {"sg", "sg-1", "sg1a", "sd1", "sg4294967296", "", "sg 1"})
    EXPECT_FALSE(SgNumber(bad)) << bad;
}

TEST(AccessMessages, NameTheNodeAndTheRemedy) {
  SgDisk disk;
  disk.sg_name = "sg2";
  disk.block_name = "sdb";
  disk.node = "/dev/sg2";
  const std::string denied = OpenRefusedText(disk, EACCES);
  for (const char* part : {"/dev/sg2", "sdb", "udev rule", "group 'qm7140'", "usermod -aG qm7140"})
    EXPECT_NE(denied.find(part), std::string::npos) << part << " in " << denied;
  // Another failure is named without a remedy about rights.
  const std::string busy = OpenRefusedText(disk, EBUSY);
  EXPECT_NE(busy.find("/dev/sg2"), std::string::npos);
  EXPECT_EQ(busy.find("udev rule"), std::string::npos);

  const std::string raw = RawIoRefusedText(disk, 0xF6);
  // The byte must appear in hexadecimal, as F6 and not 246.
  for (const char* part : {"/dev/sg2", "F6", "CAP_SYS_RAWIO", "setcap"})
    EXPECT_NE(raw.find(part), std::string::npos) << part << " in " << raw;
  EXPECT_TRUE(IsPermissionError(EACCES));
  EXPECT_TRUE(IsPermissionError(EPERM));
  EXPECT_FALSE(IsPermissionError(ENODEV));
}

// Each problem carries its kind and parts beside its text, for a front end that words it in
// its own language; through the library's interface too.
TEST(AccessMessages, CarryTheirKindAndPartsToTheStation) {
  SgDisk disk;
  disk.sg_name = "sg2";
  disk.block_name = "sdb";
  disk.node = "/dev/sg2";
  // Only the too-large transfer reports this as its limit; the other three cases expect 0 there
  // even though the disk has one.
  disk.max_transfer = 65536;
  using Kind = kestrel::DeviceProblemKind;
  struct Case {
    kestrel::DeviceProblem problem;
    Kind kind;
    std::int64_t value, limit;
    std::string text;
  } cases[] = {
      {OpenRefusedProblem(disk, EACCES), Kind::kOpenRefused, EACCES, 0, OpenRefusedText(disk, EACCES)},
      {RawIoRefusedProblem(disk, 0xF6), Kind::kRawIoRefused, 0xF6, 0, RawIoRefusedText(disk, 0xF6)},
      {ForeignFirmwareProblem(disk, 0xF7), Kind::kForeignFirmware, 0xF7, 0, ForeignFirmwareText(disk, 0xF7)},
      {TransferTooLargeProblem(disk, 131072), Kind::kTransferTooLarge, 131072, 65536,
       TransferTooLargeText(disk, 131072)},
  };
  kestrel::TakeDeviceProblem();  // an earlier test's problem
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.problem.kind, c.kind);
    EXPECT_EQ(c.problem.node, "/dev/sg2");
    EXPECT_EQ(c.problem.disk, "sdb");
    EXPECT_EQ(c.problem.value, c.value);
    EXPECT_EQ(c.problem.limit, c.limit);
    EXPECT_EQ(c.problem.text, c.text);
    // Posting and then taking through the C interface shows that the record keeps kind, parts and
    // text. The second take must return 0, or one problem would be reported twice.
    kestrel::PostDeviceProblem(c.problem);
    KestrelProblem record{};
    ASSERT_NE(KestrelTakeProblemRecord(&record), 0);
    EXPECT_EQ(record.kind, static_cast<std::int32_t>(c.kind));
    EXPECT_STREQ(record.node, "/dev/sg2");
    EXPECT_STREQ(record.disk, "sdb");
    EXPECT_EQ(record.value, c.value);
    EXPECT_EQ(record.limit, c.limit);
    EXPECT_EQ(std::string(record.text), c.text);
    EXPECT_EQ(KestrelTakeProblemRecord(&record), 0) << "taken once";
  }
}

TEST(HotplugBatch, OneNotificationOfEachKind) {
  struct Case {
    std::vector<const char*> actions;
    // True stands for an arrival, false for a removal, in the order they are to be delivered.
    std::vector<bool> notices;
  };
  const Case cases[] = {
      {{"add", "add", "add"}, {true}},                // block disk, sg node, a re-enumeration
      {{"remove", "remove"}, {false}},
      {{"change", "bind", "unbind"}, {}},             // nothing plugged or unplugged
      {{"add", "remove", "add"}, {false, true}},      // replaced within the settle time
      {{}, {}},
  };
  for (const auto& c : cases) {
    CHotplugBatch batch;
    for (const char* a : c.actions) batch.Note(a);
    // Pending must agree with Take: a batch of only ignored actions is not pending. Take also
    // empties the batch, so the same notices cannot be delivered twice.
    EXPECT_EQ(batch.Pending(), !c.notices.empty());
    EXPECT_EQ(batch.Take(), c.notices);
    EXPECT_FALSE(batch.Pending());
    EXPECT_TRUE(batch.Take().empty());
  }
}

}  // namespace

namespace {

TEST(SgNodeWait, EndsWhenReadableOrAtTheDeadline) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_FALSE(kestrel::sg::WaitReadable(fds[0], 20));  // nothing to read: gives up
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_TRUE(kestrel::sg::WaitReadable(fds[0], 60'000));  // returns at once, not at the limit
  // The byte is still unread, because waiting consumes nothing; a limit of 0 still reports data
  // that is already there.
  EXPECT_TRUE(kestrel::sg::WaitReadable(fds[0], 0));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(SgNodeOpen, RefusesWhatIsNoSgNode) {
  int error = 0;
  // /dev/null exists and opens, so the refusal comes from the driver query, with ENOTTY; the
  // missing path below already fails at the open, with ENOENT.
  EXPECT_EQ(kestrel::sg::CSgNode::Open("/dev/null", error), nullptr);
  EXPECT_EQ(error, ENOTTY);
  EXPECT_EQ(kestrel::sg::CSgNode::Open("/nonexistent/sg0", error), nullptr);
  EXPECT_EQ(error, ENOENT);
}

TEST(SgNodeOpen, ANodeAnotherStationHoldsIsBusy) {
  TempFolder tmp;
  const std::filesystem::path node = tmp.Path() / "sg9";
  std::ofstream(node) << "x";
  const int other = ::open(node.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  // A flock lock belongs to the open file description, not the process, so this second descriptor
  // blocks the node just as another program would. EBUSY rather than ENOTTY below shows that the
  // lock is tested before the driver is asked.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  int error = 0;
  EXPECT_EQ(kestrel::sg::CSgNode::Open(node, error), nullptr);
  EXPECT_EQ(error, EBUSY);
  ::close(other);
  // Free again: the open gets as far as asking the driver (a plain file is no sg node).
  EXPECT_EQ(kestrel::sg::CSgNode::Open(node, error), nullptr);
  EXPECT_EQ(error, ENOTTY);
}

}  // namespace
