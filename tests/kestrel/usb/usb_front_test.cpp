// The USB front's command service against a host that this test plays: every wrapper goes to
// a simulated disk's controller, and what the front does on the bulk endpoints and ep0 is
// written down in order.
#include <gtest/gtest.h>

#include <linux/usb/ch9.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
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
using kestrel_usb_test::WaitFor;

constexpr std::uint8_t kToHost = kCbwFlagToHost;
constexpr std::uint8_t kToDevice = 0;

// The host's side of the function. The bulk endpoints log what the front does: "in N" for N
// data bytes sent, "csw TAG RESIDUE STATUS", "halt-in", "halt-out"; ep0 delivers the events
// (or errors) the test queues and logs the setup answers ("setup-send N", "setup-receive N").
class CHostSide final : public CUsbFunction {
 public:
  long ReadEvents(std::span<usb_functionfs_event> events) override {
    // Waits for ever: every test ends with Close().
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !ep0_.empty(); });
    const Ep0Item item = ep0_.front();
    ep0_.pop_front();
    if (item.error != 0) {
      errno = item.error;
      return -1;
    }
    if (item.closed) return 0;
    events[0] = item.event;
    return 1;
  }
  void SetupSend(std::span<const std::uint8_t> data) override {
    Log("setup-send " + std::to_string(data.size()));
  }
  void SetupReceive(std::span<std::uint8_t> data) override {
    Log("setup-receive " + std::to_string(data.size()));
  }

  long ReadOut(std::span<std::uint8_t>) override { return -1; }
  bool ReadOutAll(std::span<std::uint8_t> buf) override {
    if (on_read_out) on_read_out();
    std::fill(buf.begin(), buf.end(), std::uint8_t{0x5A});
    Log("out " + std::to_string(buf.size()));
    return true;
  }
  bool WriteIn(std::span<const std::uint8_t> data) override {
    if (data.size() == kCswSize && LoadLe32(&data[0]) == kCswSignature) {
      Log("csw " + std::to_string(LoadLe32(&data[4])) + " " + std::to_string(LoadLe32(&data[8])) +
          " " + std::to_string(data[12]));
      return true;
    }
    if (fail_data_in) return false;  // the function was disabled under the transfer
    last_in.assign(data.begin(), data.end());
    Log("in " + std::to_string(data.size()));
    return true;
  }
  void HaltIn() override { Log("halt-in"); }
  void HaltOut() override { Log("halt-out"); }

  // Queues an ep0 event of `type`, an ep0 error, a class request, the end of the function.
  void Event(std::uint8_t type) { Queue({.event = MakeEvent(type)}); }
  void Error(int error) { Queue({.error = error}); }
  void Setup(std::uint8_t type, std::uint8_t request, std::uint16_t length) {
    usb_functionfs_event e = MakeEvent(FUNCTIONFS_SETUP);
    e.u.setup.bRequestType = type;
    e.u.setup.bRequest = request;
    e.u.setup.wLength = length;
    Queue({.event = e});
  }
  void Close() { Queue({.closed = true}); }
  void Enable() { Event(FUNCTIONFS_ENABLE); }

  std::vector<std::string> TakeLog() {
    std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
  }

  std::function<void()> on_read_out;  // runs inside each data phase from the host
  bool fail_data_in = false;
  std::vector<std::uint8_t> last_in;

 private:
  struct Ep0Item {
    usb_functionfs_event event{};
    int error = 0;
    bool closed = false;
  };
  static usb_functionfs_event MakeEvent(std::uint8_t type) {
    usb_functionfs_event e{};
    e.type = type;
    return e;
  }
  void Queue(Ep0Item item) {
    {
      std::lock_guard lock(mutex_);
      ep0_.push_back(item);
    }
    changed_.notify_all();
  }
  void Log(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Ep0Item> ep0_;
  std::vector<std::string> log_;
};

class UsbFront : public kestrel_usb_test::UsbFrontFixture<CHostSide> {
 protected:
  // Pulls the disk out and puts it back, as the host sees it: the function disabled, then
  // enabled on the next bind; returns when the front has seen both.
  void PullAndPutBack() {
    std::string error;
    const std::uint64_t before = front_->Recoveries();
    ASSERT_TRUE(Folder().Unplug(number_, error)) << error;
    host_.Event(FUNCTIONFS_DISABLE);
    ASSERT_TRUE(Folder().Replug(number_, error)) << error;
    front_->SetInsertion(controller_->State().Insertion().load());
    host_.Event(FUNCTIONFS_ENABLE);
    ASSERT_TRUE(WaitFor([&] { return front_->Recoveries() == before + 2; }));
  }

  using Log = std::vector<std::string>;
};

// The host asks for more than the command moves (a READ of one sector into a 1024-byte
// buffer): the front sends what the command has, halts bulk-in so that the host stops
// waiting for the rest, and reports the difference as the residue.
TEST_F(UsbFront, AShortAnswerHaltsBulkInBeforeTheStatus) {
  struct Case {
    const char* what;
    CommandBlock block;
    std::uint32_t host_length;
    Log log;
  };
  const Case cases[] = {
      {"INQUIRY into 1024 bytes", EncodeInquiry(), 1024, {"in 36", "halt-in", "csw 1 988 0"}},
      {"READ(10) of one sector into 1024 bytes", EncodeRead(0, 1), 1024,
       {"in 512", "halt-in", "csw 1 512 0"}},
      {"device information into 512 bytes", EncodeVendor(kOpLibrary, kSubDeviceInfo), 512,
       {"in 232", "halt-in", "csw 1 280 0"}},
      {"TEST UNIT READY with 512 bytes asked", EncodeTestUnitReady(), 512, {"halt-in", "csw 1 512 0"}},
      {"INQUIRY into exactly 36 bytes", EncodeInquiry(), 36, {"in 36", "csw 1 0 0"}},
      {"READ(10) of two sectors into 1024 bytes", EncodeRead(0, 2), 1024, {"in 1024", "csw 1 0 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Serve(BlockWrapper(1, c.host_length, kToHost, c.block)));
    EXPECT_EQ(host_.TakeLog(), c.log);
  }
}

// The disk is pulled out and put back while a command's data come from the host: the
// command belongs to the old plugging, so it is not carried out on the disk put back (its
// data never land there), the front does not wait for another reset that never comes,
// sends nothing of the old command into the new connection, and answers the next command.
TEST_F(UsbFront, APullDuringTheDataPhaseLeavesItReadyForTheNextBind) {
  host_.on_read_out = [&] {
    host_.on_read_out = nullptr;
    PullAndPutBack();
  };
  EXPECT_TRUE(Serve(BlockWrapper(7, 512, kToDevice, EncodeWrite(0, 1))))
      << "the front still waits for a reset after the one that came during the command";
  EXPECT_EQ(host_.TakeLog(), (Log{"out 512"}));
  ASSERT_TRUE(Serve(BlockWrapper(8, 36, kToHost, EncodeInquiry())));
  EXPECT_EQ(host_.TakeLog(), (Log{"in 36", "csw 8 0 0"}));
  ASSERT_TRUE(Serve(BlockWrapper(9, 512, kToHost, EncodeRead(0, 1))));
  EXPECT_EQ(host_.TakeLog(), (Log{"in 512", "csw 9 0 0"}));
  EXPECT_EQ(host_.last_in, std::vector<std::uint8_t>(512, 0)) << "the old plugging's write landed";
}

// The host resets the device during a command's data phase (it gave the command up): the
// disk answers, but the answer belongs to no one, and no status goes out.
TEST_F(UsbFront, AResetDuringTheDataPhaseDropsTheStatus) {
  host_.on_read_out = [&] {
    host_.on_read_out = nullptr;
    const std::uint64_t before = front_->Recoveries();
    host_.Setup(USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE, kRequestReset, 0);
    ASSERT_TRUE(WaitFor([&] { return front_->Recoveries() == before + 1; }));
  };
  ASSERT_TRUE(Serve(BlockWrapper(3, 512, kToDevice, EncodeWrite(0, 1))));
  EXPECT_EQ(host_.TakeLog(), (Log{"setup-receive 0", "out 512"}));
  ASSERT_TRUE(Serve(BlockWrapper(4, 0, kToHost, EncodeTestUnitReady())));
  EXPECT_EQ(host_.TakeLog(), (Log{"csw 4 0 0"}));
}

// A disk whose controller stops answering after its first command (from each plugging on).
class UsbFrontSilentDisk : public UsbFront {
 protected:
  sim::DiskDescription Disk() const override {
    sim::DiskDescription d = UsbFront::Disk();
    d.fail_after = 1;
    return d;
  }
};

// A command waits for a controller that does not answer, and the disk is pulled out and put
// back: the disconnect ends the wait, nothing of the command goes out, and the next command
// (to the disk put back, answering again) is answered.
TEST_F(UsbFrontSilentDisk, APullWhileACommandWaitsLeavesItReadyForTheNextBind) {
  ASSERT_TRUE(Serve(BlockWrapper(4, 0, kToHost, EncodeTestUnitReady())));
  EXPECT_EQ(host_.TakeLog(), (Log{"csw 4 0 0"}));
  std::atomic<bool> done{false};
  std::thread t([&] {
    front_->ServeCommand(BlockWrapper(5, 36, kToHost, EncodeInquiry()));
    done = true;
  });
  // The command reached the controller, which gave no answer: the front waits.
  const bool reached = WaitFor([&] { return controller_->State().Commands().load() == 2; });
  std::string error;
  EXPECT_TRUE(Folder().Unplug(number_, error)) << error;
  host_.Event(FUNCTIONFS_DISABLE);
  const bool ended = WaitFor([&] { return done.load(); });
  if (!ended) host_.Event(FUNCTIONFS_ENABLE);
  t.join();
  ASSERT_TRUE(reached);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(Folder().Replug(number_, error)) << error;
  front_->SetInsertion(controller_->State().Insertion().load());
  // The next command belongs to the new binding only once the front has seen it enabled.
  const std::uint64_t disabled = front_->Recoveries();
  host_.Event(FUNCTIONFS_ENABLE);
  ASSERT_TRUE(WaitFor([&] { return front_->Recoveries() == disabled + 1; }));
  EXPECT_EQ(host_.TakeLog(), Log{}) << "nothing of the unanswered command went out";
  ASSERT_TRUE(Serve(BlockWrapper(6, 36, kToHost, EncodeInquiry())));
  EXPECT_EQ(host_.TakeLog(), (Log{"in 36", "csw 6 0 0"}));
}

// A pull during the data phase to the host: the transfer fails, no status follows, and the
// next command is answered.
TEST_F(UsbFront, AFailedTransferToTheHostEndsTheCommandWithoutStatus) {
  host_.fail_data_in = true;
  ASSERT_TRUE(Serve(BlockWrapper(9, 512, kToHost, EncodeRead(0, 1))));
  EXPECT_EQ(host_.TakeLog(), Log{});
  host_.fail_data_in = false;
  ASSERT_TRUE(Serve(BlockWrapper(10, 512, kToHost, EncodeRead(0, 1))));
  EXPECT_EQ(host_.TakeLog(), (Log{"in 512", "csw 10 0 0"}));
}

// A setup request cancelled by a disconnect makes one read of ep0 fail (EIDRM): the control
// loop goes on, and a later reset still reaches the front.
TEST_F(UsbFront, ACancelledSetupDoesNotEndTheControlLoop) {
  const std::uint64_t before = front_->Recoveries();
  host_.Error(EIDRM);
  host_.Setup(USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE, kRequestReset, 0);
  EXPECT_TRUE(WaitFor([&] { return front_->Recoveries() == before + 1; }))
      << "the reset after the cancelled request was never seen";
  host_.Setup(USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE, kRequestGetMaxLun, 1);
  Log seen;
  EXPECT_TRUE(WaitFor([&] {
    for (auto& line : host_.TakeLog()) seen.push_back(line);
    return seen.size() >= 2;
  }));
  EXPECT_EQ(seen, (Log{"setup-receive 0", "setup-send 1"}));
}

}  // namespace
