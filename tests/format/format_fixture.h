// The format stage on simulated disks: a private simulator folder, the stage run on a worker
// thread while the test thread plays the window (and looks at FormatMutex at every message),
// disks given an information block as factory programming leaves it, and exports judged by
// fsck.fat and mtools.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "config/station_config.h"
#include "engine/device_table.h"
#include "engine/sim_disks.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "format/format_task.h"
#include "format/info_block.h"
#include "kestrel/kestrel.h"
#include "platform/ui_channel.h"

namespace format_test {

struct Message {
  std::uint32_t id;
  int slot;
  std::int64_t value;
  std::string text;  // UTF-8
  bool lock_held;    // FormatMutex was held while the window handled the message
};

// Runs a shell command; its output, and the exit status in `rc`.
inline std::string Shell(const std::string& command, int* rc = nullptr) {
  std::string out;
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    if (rc) *rc = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool LockIsFree() {
  if (!engine::FormatMutex().try_lock()) return false;
  engine::FormatMutex().unlock();
  return true;
}

// The window's side of one stage run.
class Window {
 public:
  Window() { engine::SetSlotChannel(&channel_); }
  ~Window() { engine::SetSlotChannel(nullptr); }

  std::vector<Message> messages;
  // Runs on the window's thread for every message, after it was recorded.
  std::function<void(const Message&)> on_message;

  // Runs `work` on a worker thread and handles its messages until it returns.
  template <typename Work>
  void RunOnWorker(Work work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      work();
      done.store(true);
      channel_.Wake();
    });
    while (!done.load()) channel_.PumpFor(std::chrono::milliseconds(50));
    worker.join();
    channel_.Pump();
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const Message& m : messages)
      if (m.id == engine::WM_SLOT_TEXT) out.push_back(m.text);
    return out;
  }
  std::vector<std::int64_t> Values(std::uint32_t id) const {
    std::vector<std::int64_t> out;
    for (const Message& m : messages)
      if (m.id == id) out.push_back(m.value);
    return out;
  }
  // Whether the lock was held while the window handled the text `text` (its last occurrence).
  int LockHeldAt(const std::string& text) const {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
      if (it->id == engine::WM_SLOT_TEXT && it->text == text) return it->lock_held ? 1 : 0;
    return -1;
  }

 private:
  platform::QueuedUiChannel channel_{[this](const platform::UiMessage& m) {
    messages.push_back({m.id, m.slot, m.value, m.text.ToUtf8().value_or("<not GBK>"),
                        !LockIsFree()});
    if (on_message) on_message(messages.back());
  }};
};

// What factory programming leaves in the information block (fields in blocks).
struct InfoSetup {
  std::int32_t block = 0;  // erase block of chip 0 holding the stored block
  std::uint32_t data_blocks = 0;
  std::uint32_t secure_blocks = 0;
  std::uint32_t private_blocks = 0;
  std::uint32_t cd_blocks = 0;
  std::uint8_t disk_type = 0x55;  // a value no format leaves, to see whether it changed
  std::uint8_t option_flags = 0;
  std::uint8_t cd_flag = 0;
  std::string serial = "QM7140SN00001234";  // 16 bytes, NULs allowed
};

inline std::int32_t BlockSectorsOf(::DeviceHandle h) {
  std::uint8_t record[KESTREL_DEVICE_INFO_SIZE] = {};
  ::GetDeviceInfo(h, record);
  return static_cast<std::int32_t>(format::LoadLe32(record + KESTREL_INFO_BLOCK_SECTORS));
}

inline bool WriteInfoBlock(::DeviceHandle h, const InfoSetup& s) {
  const std::int32_t sectors = BlockSectorsOf(h);
  std::vector<std::uint8_t> block(static_cast<std::size_t>(sectors) * 512, 0);
  std::uint8_t* t = block.data();
  format::StoreLe32(t + format::info::kSignature, format::kInfoSignature);
  format::StoreLe32(t + format::info::kDataBlocks, s.data_blocks);
  format::StoreLe32(t + format::info::kSecureBlocks, s.secure_blocks);
  format::StoreLe32(t + format::info::kPrivateBlocks, s.private_blocks);
  format::StoreLe32(t + format::info::kCdRomBlocks, s.cd_blocks);
  t[format::info::kDiskType] = s.disk_type;
  t[format::info::kOptionFlags] = s.option_flags;
  t[format::info::kCdRomFlag] = s.cd_flag;
  for (std::size_t i = 0; i < 16 && i < s.serial.size(); ++i)
    t[format::info::kSerial + i] = static_cast<std::uint8_t>(s.serial[i]);
  // Something behind the table that must survive a rewrite of the block.
  for (std::size_t i = 512; i < 1536; ++i) t[i] = static_cast<std::uint8_t>(i * 7);
  format::SealInfoTable(t);
  return ::EraseFlash(h, 0, s.block, 1) != 0 && ::WriteBlock(h, s.block, 1, t, 0) != 0;
}

// The IIR table as the disk holds it now (through a handle of its own).
inline std::vector<std::uint8_t> ReadTable(::DeviceHandle h) {
  std::vector<std::uint8_t> t(format::kIirTransferBytes, 0);
  ::ReadIIR(h, t.data(), format::kIirTransferBytes, 0);
  return t;
}

inline std::filesystem::path BootFileDir() {
  return std::filesystem::path(QM_BIN_DIR).parent_path() / "fatlib" / "boot" / "files";
}

// Tools over one exported disk image with a partition.
class DiskImage {
 public:
  explicit DiskImage(std::filesystem::path file) : file_(std::move(file)) {
    const auto mbr = Read(0, 512);
    if (mbr.size() == 512) {
      start_ = format::LoadLe32(mbr.data() + 0x1C6);
      size_ = format::LoadLe32(mbr.data() + 0x1CA);
    }
  }
  std::uint32_t PartitionStart() const { return start_; }
  std::uint32_t PartitionSectors() const { return size_; }
  std::vector<std::uint8_t> Read(std::uint64_t offset, std::size_t bytes) const {
    std::ifstream in(file_, std::ios::binary);
    std::vector<std::uint8_t> data(bytes);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(bytes));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
  }
  std::string Mtools() const {
    return "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 ";
  }
  std::string Drive() const {
    return "-i '" + file_.string() + "@@" + std::to_string(std::uint64_t{start_} * 512) + "'";
  }
  // fsck.fat -n on the partition (copied out with its first `head_sectors`, the rest sparse).
  int Fsck(std::string* out, std::uint64_t head_sectors = 65536) const {
    const std::filesystem::path part = file_.string() + ".part";
    const std::uint64_t head = std::min<std::uint64_t>(head_sectors, size_);
    std::string cmd = "dd if='" + file_.string() + "' of='" + part.string() +
                      "' bs=512 skip=" + std::to_string(start_) + " count=" +
                      std::to_string(head) + " conv=sparse status=none && truncate -s " +
                      std::to_string(std::uint64_t{size_} * 512) + " '" + part.string() + "'";
    int rc = 0;
    Shell(cmd, &rc);
    if (rc != 0) return -1;
    const std::string text = Shell("fsck.fat -n '" + part.string() + "'", &rc);
    if (out) *out = text;
    std::filesystem::remove(part);
    return rc;
  }
  // The volume label as mlabel shows it ("" for none).
  std::string Label() const {
    int rc = 0;
    std::string out = Shell(Mtools() + "mlabel -s " + Drive() + " ::", &rc);
    const std::string marker = "Volume label is ";
    const auto at = out.find(marker);
    if (at == std::string::npos) return "";
    std::string label = out.substr(at + marker.size());
    while (!label.empty() && (label.back() == '\n' || label.back() == ' ')) label.pop_back();
    return label;
  }
  std::string Dir() const { return Shell(Mtools() + "mdir -a " + Drive() + " ::"); }
  // A file of the root directory, copied out with mcopy.
  std::vector<std::uint8_t> File(const std::string& name) const {
    const std::filesystem::path out = file_.string() + "." + name;
    Shell(Mtools() + "mcopy -n " + Drive() + " '::" + name + "' '" + out.string() + "'");
    auto bytes = ReadFileBytes(out);
    std::filesystem::remove(out);
    return bytes;
  }

 private:
  std::filesystem::path file_;
  std::uint32_t start_ = 0;
  std::uint32_t size_ = 0;
};

// Exports an area of simulated disk `number` ("disk", "cd", "iir") into `file`.
inline bool Export(const engine_test::SimDisks& sim, int number, const std::string& area,
                   const std::filesystem::path& file) {
  int rc = 0;
  Shell(engine_test::SimDisks::Tool() + " --dir '" + sim.dir().string() + "' export " +
            std::to_string(number) + " --" + area + " '" + file.string() + "'",
        &rc);
  return rc == 0;
}

}  // namespace format_test
