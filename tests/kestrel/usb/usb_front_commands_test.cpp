// The USB front's answer to each of the thirteen cases of what the host expects against what
// the command moves, for every kind of command the station sends, judged on the bulk
// endpoints as the host sees them: the data moved each way, the halts, the status wrapper.
#include <gtest/gtest.h>

#include <linux/usb/ch9.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/byte_order.h"
#include "kestrel/command_codec.h"
#include "kestrel/sim_fixture.h"
#include "kestrel/usb/usb_front.h"
#include "kestrel/usb/usb_front_fixture.h"
#include "kestrel/usb/wrapper.h"

namespace {

using namespace kestrel;
using namespace kestrel::usb;
using kestrel_usb_test::BlockWrapper;
using kestrel_usb_test::Wrapper;
using Log = std::vector<std::string>;

using kestrel_usb_test::kBound;

// The host: bulk traffic written down in order ("out N" for N bytes taken from the host,
// "in N" for N bytes sent to it, "halt-in", "halt-out", "csw TAG RESIDUE STATUS"); ep0 gives
// the events the test queues, and ends when the test is over.
class CRecordingHost final : public CUsbFunction {
 public:
  long ReadEvents(std::span<usb_functionfs_event> events) override {
    std::unique_lock lock(mutex_);
    queued_.wait(lock, [&] { return closed_ || !events_.empty(); });
    if (events_.empty()) return 0;
    events[0] = events_.front();
    events_.pop_front();
    return 1;
  }
  void SetupSend(std::span<const std::uint8_t>) override {}
  void SetupReceive(std::span<std::uint8_t>) override {}
  long ReadOut(std::span<std::uint8_t>) override { return -1; }
  bool ReadOutAll(std::span<std::uint8_t> buf) override {
    std::fill(buf.begin(), buf.end(), std::uint8_t{0xA5});
    Note("out " + std::to_string(buf.size()));
    return true;
  }
  bool WriteIn(std::span<const std::uint8_t> data) override {
    if (data.size() == kCswSize && LoadLe32(&data[0]) == kCswSignature) {
      Note("csw " + std::to_string(LoadLe32(&data[4])) + " " + std::to_string(LoadLe32(&data[8])) +
           " " + std::to_string(data[12]));
    } else {
      Note("in " + std::to_string(data.size()));
    }
    return true;
  }
  void HaltIn() override { Note("halt-in"); }
  void HaltOut() override { Note("halt-out"); }

  // A Bulk-Only Mass Storage Reset on ep0.
  void Reset() {
    usb_functionfs_event e{};
    e.type = FUNCTIONFS_SETUP;
    e.u.setup.bRequestType = USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
    e.u.setup.bRequest = kRequestReset;
    Push(e);
  }
  void Enable() {
    usb_functionfs_event e{};
    e.type = FUNCTIONFS_ENABLE;
    Push(e);
  }
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    queued_.notify_all();
  }
  Log Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
  }

 private:
  void Push(const usb_functionfs_event& e) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    }
    queued_.notify_all();
  }
  void Note(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<usb_functionfs_event> events_;
  bool closed_ = false;
  Log log_;
};

using UsbFrontCommands = kestrel_usb_test::UsbFrontFixture<CRecordingHost>;

std::string Csw(std::uint32_t tag, std::uint32_t residue, int status) {
  return "csw " + std::to_string(tag) + " " + std::to_string(residue) + " " + std::to_string(status);
}

// What the host sees for a command that moves `length` bytes in `direction` when it expects
// `host` bytes, to itself when `to_host`: the device moves at most what both sides want in a
// direction both agree on, halts the endpoint of a data phase it leaves short, reports what
// did not move as the residue, and answers a disagreement with a phase error (status 2)
// without carrying the command out.
Log Expected(std::uint32_t tag, DataDirection direction, std::uint32_t length, std::uint32_t host,
             bool to_host) {
  if (host == 0) return {Csw(tag, 0, length == 0 ? 0 : 2)};
  if (to_host) {
    if (length == 0) return {"halt-in", Csw(tag, host, 0)};
    if (direction == DataDirection::kToHost && length <= host) {
      Log log = {"in " + std::to_string(length)};
      if (length < host) log.push_back("halt-in");
      log.push_back(Csw(tag, host - length, 0));
      return log;
    }
    return {"halt-in", Csw(tag, host, 2)};
  }
  if (length == 0) return {"halt-out", Csw(tag, host, 0)};
  if (direction == DataDirection::kToDevice && length <= host) {
    Log log = {"out " + std::to_string(length)};
    if (length < host) log.push_back("out " + std::to_string(host - length));
    log.push_back(Csw(tag, host - length, 0));
    return log;
  }
  return {"halt-out", Csw(tag, host, 2)};
}

TEST_F(UsbFrontCommands, EveryCommandOfTheStationGetsItsAnswerInEachCaseOfWhatTheHostExpects) {
  struct Command {
    const char* what;
    CommandBlock block;
  };
  const Command commands[] = {
      {"TEST UNIT READY", EncodeTestUnitReady()},
      {"REQUEST SENSE", EncodeRequestSense()},
      {"INQUIRY", EncodeInquiry()},
      {"READ CAPACITY", EncodeReadCapacity()},
      {"READ(10) of two sectors", EncodeRead(4, 2)},
      {"WRITE(10) of two sectors", EncodeWrite(4, 2)},
      {"MODE SENSE", EncodeModeSense()},
      {"ALLOW MEDIUM REMOVAL", EncodeAllowRemoval()},
      {"device mode set to the disk area", EncodeVendor(kOpDeviceMode, kSubSetMode, 3)},
      {"device mode read", EncodeVendor(kOpDeviceMode, kSubGetMode)},
      {"block statistics", EncodeVendor(kOpFlash, kSubBlockStats)},
      {"flash identifier", EncodeVendor(kOpFlash, kSubFlashId)},
      {"flash state", EncodeVendor(kOpFlash, kSubFlashState)},
      {"raw read of a block", EncodeRaw(kSubReadRaw, 0, 40, 1)},
      {"raw erase of a block", EncodeRaw(kSubEraseRaw, 0, 41, 1)},
      {"hidden area read", EncodeHidden(kSubReadHidden, 0, 1)},
      {"hidden area write", EncodeHidden(kSubWriteHidden, 0, 1)},
      {"device information", EncodeVendor(kOpLibrary, kSubDeviceInfo)},
      {"flash type", EncodeVendor(kOpLibrary, kSubFlashType)},
      {"flash count", EncodeVendor(kOpLibrary, kSubFlashCount)},
  };
  std::uint32_t tag = 100;
  for (const Command& command : commands) {
    const DecodedCommand c = DecodeCommand(command.block, controller_->BlockBytes());
    ASSERT_NE(c.op, Operation::kUnknown) << command.what;
    const auto length = static_cast<std::uint32_t>(c.data_length);
    // What the host expects: nothing; exactly the command's data, one sector more, one byte
    // less, each way.
    struct Expectation {
      std::uint32_t host;
      bool to_host;
    };
    std::vector<Expectation> expectations = {{0, false}, {length, true}, {length + 512, true},
                                             {length + 512, false}};
    if (length > 0) {
      expectations.push_back({length, false});
      expectations.push_back({length - 1, true});
      expectations.push_back({length - 1, false});
    }
    for (const Expectation& e : expectations) {
      if (e.host == 0 && e.to_host) continue;
      ++tag;
      SCOPED_TRACE(std::string(command.what) + ": the host expects " + std::to_string(e.host) +
                   (e.to_host ? " bytes in" : " bytes out"));
      ASSERT_TRUE(Serve(BlockWrapper(tag, e.host, e.to_host ? kCbwFlagToHost : 0, command.block)));
      EXPECT_EQ(host_.Take(), Expected(tag, c.direction, length, e.host, e.to_host));
    }
  }
}

// A block of the largest length (16 bytes, the command in its first bytes) is a command like
// any other.
TEST_F(UsbFrontCommands, ABlockOfSixteenBytesIsCarriedOut) {
  const CommandBlock inquiry = EncodeInquiry();
  std::vector<std::uint8_t> block(inquiry.bytes.begin(), inquiry.bytes.begin() + inquiry.length);
  block.resize(kMaxCommandBlock, 0);
  ASSERT_TRUE(Serve(Wrapper(7, kInquiryDataSize, kCbwFlagToHost, block)));
  EXPECT_EQ(host_.Take(), (Log{"in 36", Csw(7, 0, 0)}));
}

// A wrapper that is not valid or not meaningful halts both bulk endpoints and is answered by
// nothing until the host resets the device; the next wrapper is served as usual.
TEST_F(UsbFrontCommands, AWrapperNotValidOrNotMeaningfulHaltsBothEndpointsUntilAReset) {
  const CommandBlock tur = EncodeTestUnitReady();
  const std::vector<std::uint8_t> block(tur.bytes.begin(), tur.bytes.begin() + tur.length);
  std::vector<std::uint8_t> long_wrapper = Wrapper(1, 0, 0, block);
  long_wrapper.push_back(0);
  std::vector<std::uint8_t> bad_signature = Wrapper(2, 0, 0, block);
  bad_signature[0] ^= 1;
  std::vector<std::uint8_t> long_block = Wrapper(3, 0, 0, block);
  long_block[14] = kMaxCommandBlock + 1;
  const struct {
    const char* what;
    std::vector<std::uint8_t> wrapper;
  } cases[] = {
      {"one byte too long", long_wrapper},
      {"a wrong signature", bad_signature},
      {"LUN 1", Wrapper(4, 0, 0, block, 1)},
      {"a block of 17 bytes", long_block},
  };
  std::uint32_t tag = 10;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::atomic<bool> done{false};
    std::thread t([&] {
      front_->ServeCommand(k.wrapper);
      done = true;
    });
    // Both halts come before the wait for the reset.
    const auto until = std::chrono::steady_clock::now() + kBound;
    Log seen;
    while (seen.size() < 2 && std::chrono::steady_clock::now() < until) {
      for (auto& line : host_.Take()) seen.push_back(line);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(done.load()) << "the front went on without a reset";
    host_.Reset();
    while (!done.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool ended = done.load();
    if (!ended) host_.Enable();
    t.join();
    EXPECT_TRUE(ended) << "the reset did not end the wait";
    for (auto& line : host_.Take()) seen.push_back(line);
    EXPECT_EQ(seen, (Log{"halt-in", "halt-out"}));
    ASSERT_TRUE(Serve(BlockWrapper(++tag, 0, 0, tur)));
    EXPECT_EQ(host_.Take(), Log{Csw(tag, 0, 0)});
  }
}

}  // namespace
