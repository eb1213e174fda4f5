// A USB front serving one simulated disk to a host that the test plays, and a bounded wait.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrel/sim_fixture.h"
#include "kestrel/usb/usb_front.h"

namespace kestrel_usb_test {

inline constexpr auto kBound = std::chrono::seconds(20);

// Waits with a bound for `done`; false when the bound passed.
inline bool WaitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Host: the test's side of the function (a kestrel::usb::CUsbFunction), with Close(), which
// ends the front's control loop, and Enable(), which queues the function's enable event.
template <class Host>
class UsbFrontFixture : public kestrel_test::SimFolderTest {
 protected:
  void SetUp() override {
    SimFolderTest::SetUp();
    number_ = Plug(Disk());
    std::string error;
    controller_ = Folder().Open(number_, error);
    ASSERT_NE(controller_, nullptr) << error;
    front_ = std::make_unique<kestrel::usb::CUsbFront>(controller_, host_);
    front_->SetInsertion(controller_->State().Insertion().load());
    control_ = std::thread([this] { front_->ServeControl(); });
  }
  void TearDown() override {
    host_.Close();
    if (control_.joinable()) control_.join();
    front_.reset();
    controller_.reset();
    SimFolderTest::TearDown();
  }

  // Serves one wrapper on a thread of its own; false (and the front released by an enable
  // event, as a host that gave up would) when it did not end within the bound.
  bool Serve(const std::vector<std::uint8_t>& wrapper) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      front_->ServeCommand(wrapper);
      done = true;
    });
    const bool ended = WaitFor([&] { return done.load(); });
    if (!ended) host_.Enable();
    t.join();
    return ended;
  }

  // The disk served.
  virtual kestrel::sim::DiskDescription Disk() const {
    kestrel::sim::DiskDescription d;
    d.blocks = 64;
    d.block_sectors = 16;
    d.zone_blocks = 64;
    return d;
  }

  std::uint32_t number_ = 0;
  std::shared_ptr<kestrel::sim::CSimController> controller_;
  Host host_;
  std::unique_ptr<kestrel::usb::CUsbFront> front_;
  std::thread control_;
};

}  // namespace kestrel_usb_test
