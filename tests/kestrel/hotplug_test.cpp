// Plug and unplug done by another process (kestrel-sim) while this one holds handles and
// listens for notifications.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "sim_fixture.h"

namespace {

using kestrel_test::SimFolderTest;

// Returns the tool's exit code, or -1 if it did not exit normally, for instance when a signal
// ended it. The call blocks until the tool is done, so the change it makes is complete when the
// next line runs.
int RunSim(const std::string& args) {
  const std::string command = std::string(QM_BIN_DIR) + "/kestrel-sim " + args + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Collects the notifications the library raises.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> seen;

  // Static, because the library takes a plain function and a context pointer. It runs on a thread
  // of the library while the test reads the list, so both sides take the mutex.
  static void Callback(void* context, int32_t arrived) {
    auto* self = static_cast<Events*>(context);
    std::lock_guard lock(self->mutex);
    self->seen.push_back(arrived);
    self->changed.notify_all();
  }

  // Waits (at most a few seconds) until `count` notifications have come.
  std::vector<int32_t> WaitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    // The list is never cleared, so `count` is a total since registration: after WaitFor(1), the
    // next single event needs WaitFor(2). On a timeout the list comes back as it is, and the
    // caller's comparison fails and shows it instead of hanging.
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= count; });
    return seen;
  }
};

TEST_F(SimFolderTest, AnotherProcessPlugsAndUnplugsWhileHandlesAreOpen) {
  Events events;
  // Registered before the plug, so that the arrival cannot be missed. An arrival is reported as 1
  // and a removal as 0.
  ASSERT_NE(KestrelSetNotify(&Events::Callback, &events), 0);
  ASSERT_EQ(RunSim("plug --blocks 64 --block-sectors 16"), 0);
  EXPECT_EQ(events.WaitFor(1), std::vector<int32_t>{1});

  auto handles = OpenAll();
  ASSERT_EQ(handles.size(), 1u);
  DeviceHandle h = handles[0];
  std::vector<std::uint8_t> block(16 * 512, 0x5A);
  ASSERT_NE(WriteBlock(h, 3, 1, block.data(), 0), 0);
  ASSERT_EQ(TestUnitrdy(h), 1);

  ASSERT_EQ(RunSim("unplug 1"), 0);
  EXPECT_EQ(events.WaitFor(2), (std::vector<int32_t>{1, 0}));
  // The handle outlives the device: every call on it still returns, but with a failure value.
  EXPECT_EQ(TestUnitrdy(h), 0);
  EXPECT_EQ(ReadBlock(h, 3, 1, block.data(), 0), 0);
  EXPECT_EQ(WriteDisk(h, 0, 1, block.data(), KESTREL_AREA_DISK), 0);
  EXPECT_EQ(GetWriteProtectState(h), KESTREL_STATUS_NO_ANSWER) << "not an answer of \"not protected\"";
  std::uint8_t info[KESTREL_DEVICE_INFO_SIZE];
  EXPECT_EQ(GetDeviceInfo(h, info), 0);
  EXPECT_TRUE(OpenAll().empty());

  // Back in the folder's list as unplugged; its data stays for export.
  const auto entries = Folder().List();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].plugged);
  ASSERT_NE(KestrelSetNotify(nullptr, nullptr), 0);
  ASSERT_EQ(RunSim("plug"), 0);
  // WaitFor(2) below returns at once, since two events are already in the list; this pause is what
  // gives a stray third one time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events.WaitFor(2).size(), 2u);  // no notifications after they were stopped
}

TEST_F(SimFolderTest, AReinsertedDiskKeepsItsDataButNotItsOldHandles) {
  Events events;
  ASSERT_EQ(RunSim("plug --blocks 64 --block-sectors 16 --fail-after 12"), 0);
  // Registered only after the plug, so the first insertion is not reported and the expected list
  // starts with the removal.
  ASSERT_NE(KestrelSetNotify(&Events::Callback, &events), 0);
  auto before = OpenAll();
  ASSERT_EQ(before.size(), 1u);
  std::vector<std::uint8_t> data(16 * 512, 0x6B), back(16 * 512);
  ASSERT_NE(WriteBlock(before[0], 5, 1, data.data(), 0), 0);
  // Mode 5 is set on the first insertion. After the replug the mode reads 3 while block 5 still
  // holds its data: the stored blocks outlast a removal, the mode does not.
  std::uint8_t cd_mode[12] = {0xE0, 0x01, 5};
  ASSERT_NE(KX_DeviceIO(before[0], cd_mode, 12, 0, nullptr, 1, nullptr), 0);
  // Each poll is itself a command and uses up the limit given by --fail-after; without that limit
  // this loop would not end.
  while (TestUnitrdy(before[0]) != 0) {
  }  // runs into the command limit: the device has stopped answering

  ASSERT_EQ(RunSim("replug 1"), 0);
  // A replug is reported as two events, first the removal and then the arrival.
  EXPECT_EQ(events.WaitFor(2), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(TestUnitrdy(before[0]), 0);  // a handle of the earlier insertion stays silent
  auto after = OpenAll();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(TestUnitrdy(after[0]), 1);
  ASSERT_NE(ReadBlock(after[0], 5, 1, back.data(), 0), 0);
  EXPECT_EQ(back, data);
  std::uint8_t get_mode[12] = {0xE0, 0x02};
  std::uint8_t mode = 0;
  ASSERT_NE(KX_DeviceIO(after[0], get_mode, 12, 1, &mode, 1, nullptr), 0);
  EXPECT_EQ(mode, 3);
  // `events` is a local variable, so the notifications have to stop before it goes out of scope; a
  // later callback would write through a dangling pointer.
  KestrelSetNotify(nullptr, nullptr);
}

TEST_F(SimFolderTest, HandlesOfOneProcessReachOneDeviceUntilItIsPulled) {
  ASSERT_EQ(RunSim("plug --blocks 64 --block-sectors 16"), 0);
  const auto first = OpenAll();
  const auto second = OpenAll();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // Two opens give two different handle values for one device, so callers must compare devices
  // with KestrelSameDevice and not by handle.
  EXPECT_NE(first[0], second[0]);
  EXPECT_NE(KestrelSameDevice(first[0], second[0]), 0);
  EXPECT_EQ(KestrelSameDevice(first[0], nullptr), 0);

  // Pulled and put in again: the disk at that place is another device, whatever its name.
  ASSERT_EQ(RunSim("replug 1"), 0);
  const auto fresh = OpenAll();
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(KestrelSameDevice(first[0], fresh[0]), 0);
  // The old handle does not pick up the new insertion, even though a disk answers again at the
  // same place.
  EXPECT_EQ(TestUnitrdy(first[0]), 0);
  EXPECT_EQ(TestUnitrdy(fresh[0]), 1);
  EXPECT_EQ(GetWriteProtectState(first[0]), KESTREL_STATUS_NO_ANSWER);
  EXPECT_EQ(GetWriteProtectState(fresh[0]), 0);
}

namespace {
std::string FileBytes(const std::filesystem::path& file) {
  // A file that cannot be opened gives an empty string, not an error.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Bytes of every file of a disk's folder.
std::map<std::string, std::string> FolderBytes(const std::filesystem::path& folder) {
  // Keyed by file name, so that comparing two maps does not depend on the order of the directory
  // listing and also shows added or missing files.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    out[e.path().filename().string()] = FileBytes(e.path());
  return out;
}
}  // namespace

TEST_F(SimFolderTest, ADiskAnotherStationHoldsIsNamedAndNeverTouched) {
  // Small disks: their every byte is compared.
  kestrel::sim::DiskDescription small;
  small.blocks = 64;
  small.block_sectors = 16;
  small.zone_blocks = 64;
  const auto held = Plug(small);
  const auto free_disk = Plug(small);
  // The other station: its lock file in the disk's folder, on an open file of its own.
  const int other = ::open((Folder().DiskDir(held) / "station.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(other, 0);
  // A flock belongs to the open file and not to the process, so this second open conflicts with
  // the library's own just as another process would.
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  // Taken after the lock file was created, so that the file itself does not count as a change.
  const auto before = FolderBytes(Folder().DiskDir(held));

  const auto opened = OpenAll();
  // The held disk is left out of the result altogether; it does not appear as a handle that fails.
  ASSERT_EQ(opened.size(), 1u);
  char name[32] = {};
  ASSERT_NE(KestrelDeviceName(opened[0], name, sizeof name), 0);
  EXPECT_EQ(std::string(name), "sim" + std::to_string(free_disk));
  char names[64] = {};
  EXPECT_EQ(KestrelHeldDevices(names, sizeof names), 1);
  EXPECT_EQ(std::string(names), "sim" + std::to_string(held) + "\n");
  // A single entry such as "sim1" with its newline and terminator already needs six bytes. The
  // count is still returned, and the buffer holds an empty string instead of a cut-off name.
  EXPECT_EQ(KestrelHeldDevices(names, 4), 1);
  EXPECT_EQ(std::string(names), "") << "too small: empty";
  // A held disk of another identifier is none of the caller's business.
  EXPECT_TRUE(OpenAll("QM7140SECRAUTO  RuzUD203").empty());
  // The held list belongs to the latest open: a search for another identifier has replaced the
  // earlier result.
  EXPECT_EQ(KestrelHeldDevices(names, sizeof names), 0);
  EXPECT_EQ(FolderBytes(Folder().DiskDir(held)), before);

  // Let go: the disk is this process's now, and the other one finds it held.
  ::close(other);
  // Closing the file dropped its lock. The disk opened earlier is found again too, because a disk
  // this process already holds is not refused to itself.
  EXPECT_EQ(OpenAll().size(), 2u);
  EXPECT_EQ(KestrelHeldDevices(names, sizeof names), 0);
  // Opened without O_CREAT, because the lock file has to be there already; the library's lock on
  // it then makes the flock fail.
  const int late = ::open((Folder().DiskDir(held) / "station.lock").c_str(), O_RDWR);
  ASSERT_GE(late, 0);
  EXPECT_NE(::flock(late, LOCK_EX | LOCK_NB), 0);
  ::close(late);
}

TEST_F(SimFolderTest, WriteProtectFromAnotherProcessReachesAnOpenHandle) {
  ASSERT_EQ(RunSim("plug --blocks 64 --block-sectors 16"), 0);
  auto handles = OpenAll();
  ASSERT_EQ(handles.size(), 1u);
  std::vector<std::uint8_t> sector(512, 1);
  ASSERT_EQ(RunSim("set 1 --write-protect on"), 0);
  // The handle was opened before the switch was set, so the state has to be looked up at each call
  // and not remembered from the open.
  EXPECT_EQ(GetWriteProtectState(handles[0]), 1);
  EXPECT_EQ(WriteDisk(handles[0], 0, 1, sector.data(), KESTREL_AREA_DISK), 0);
  ASSERT_EQ(RunSim("set 1 --write-protect off"), 0);
  EXPECT_NE(WriteDisk(handles[0], 0, 1, sector.data(), KESTREL_AREA_DISK), 0);
}

TEST_F(SimFolderTest, WorkersUseTheirOwnDisksAtOnce) {
  constexpr int kDisks = 4;
  for (int i = 0; i < kDisks; ++i) ASSERT_EQ(RunSim("plug --blocks 32 --block-sectors 16"), 0);
  auto handles = OpenAll();
  ASSERT_EQ(handles.size(), static_cast<std::size_t>(kDisks));
  std::vector<std::thread> workers;
  // Each worker writes only to its own element, which needs no lock with int elements and would
  // not hold for a vector of bool.
  std::vector<int> good(kDisks, 0);
  for (int i = 0; i < kDisks; ++i)
    workers.emplace_back([&, i] {
      // The fill value is the disk's index, so a block that went to another worker's disk reads
      // back different.
      std::vector<std::uint8_t> data(16 * 512, static_cast<std::uint8_t>(i)), back(16 * 512);
      for (int32_t b = 0; b < 32; ++b)
        good[i] += EraseFlash(handles[i], 0, b, 1) && WriteBlock(handles[i], b, 1, data.data(), 0) &&
                   ReadBlock(handles[i], b, 1, back.data(), 0) && back == data;
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(good, std::vector<int>(kDisks, 32));
}

TEST_F(SimFolderTest, ACallbackMayStopTheNotificationsItself) {
  struct Once {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    static void Callback(void* context, int32_t) {
      auto* self = static_cast<Once*>(context);
      // Stopping from inside the callback must not wait for the callback to return, as a stop from
      // another thread does: it would wait for itself.
      KestrelSetNotify(nullptr, nullptr);  // from the library's own thread
      std::lock_guard lock(self->mutex);
      ++self->calls;
      self->changed.notify_all();
    }
  } once;
  ASSERT_NE(KestrelSetNotify(&Once::Callback, &once), 0);
  ASSERT_EQ(RunSim("plug --blocks 16 --block-sectors 16"), 0);
  ASSERT_EQ(RunSim("plug --blocks 16 --block-sectors 16"), 0);
  // Three commands change the disks after registration, yet only the first event may reach the
  // callback.
  ASSERT_EQ(RunSim("unplug --all"), 0);
  std::unique_lock lock(once.mutex);
  once.changed.wait_for(lock, std::chrono::seconds(5), [&] { return once.calls > 0; });
  // The mutex is released during the pause, so that an unwanted second callback can get in and
  // raise the count; holding it would hide the call.
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  lock.lock();
  EXPECT_EQ(once.calls, 1);
}

TEST_F(SimFolderTest, StoppingWhileACallbackOpensDevicesDoesNotDeadlock) {
  struct Opener {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    int32_t opened = -1;
    static void Callback(void* context, int32_t) {
      auto* self = static_cast<Opener*>(context);
      {
        // The lock ends with this inner block, before the pause, because the main thread needs the
        // mutex to see `started`.
        std::lock_guard lock(self->mutex);
        self->started = true;
        self->changed.notify_all();
      }
      // Give the main thread time to start stopping the notifications.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::array<DeviceHandle, 4> handles{};
      int32_t count = 0;
      // Opens devices while the main thread is inside KestrelSetNotify. If the stop waited while
      // holding a lock that DiskInit needs, neither side could go on.
      DiskInit(handles.data(), 4, &count, nullptr);
      DiskExit(handles.data(), count);
      std::lock_guard lock(self->mutex);
      self->opened = count;
    }
  } opener;
  ASSERT_NE(KestrelSetNotify(&Opener::Callback, &opener), 0);
  ASSERT_EQ(RunSim("plug --blocks 16 --block-sectors 16"), 0);
  {
    std::unique_lock lock(opener.mutex);
    // The stop must not begin before the callback is running, or the two would not overlap and the
    // test would prove nothing.
    ASSERT_TRUE(opener.changed.wait_for(lock, std::chrono::seconds(5), [&] { return opener.started; }));
  }
  ASSERT_NE(KestrelSetNotify(nullptr, nullptr), 0);  // waits for the callback to return
  std::lock_guard lock(opener.mutex);
  // The value is -1 until the callback's last step, so 1 shows both that the stop waited for it
  // and that it opened the one disk.
  EXPECT_EQ(opener.opened, 1);
}

TEST_F(SimFolderTest, PlugsFromManyProcessesAtOnceGetDistinctNumbers) {
  const std::string tool = std::string(QM_BIN_DIR) + "/kestrel-sim";
  // The shell starts all eight in the background. A bare `wait` returns 0 whatever they return, so
  // their success is judged from the folder's list below.
  std::string script = "for i in 1 2 3 4 5 6 7 8; do " + tool + " plug --blocks 16 --block-sectors 16 & done; wait";
  ASSERT_EQ(std::system(script.c_str()), 0);
  const auto entries = Folder().List();
  ASSERT_EQ(entries.size(), 8u);
  for (std::uint32_t i = 0; i < 8; ++i) {
    // The numbers run from 1 to 8 without gaps or repeats, so no two processes picked the same
    // free number.
    EXPECT_EQ(entries[i].number, i + 1);
    EXPECT_TRUE(entries[i].description.has_value());
    EXPECT_TRUE(entries[i].plugged);
  }
  EXPECT_EQ(OpenAll().size(), 8u);
}

}  // namespace
