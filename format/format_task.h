// CFormatTask: the format stage, the last stage of every production run.
//
// Has the format library build the disk's file-system image and copies it onto the device in
// 128-sector chunks; adjusts the IIR fields that present the disk as removable or fixed and
// merges its areas; optionally writes a CD-ROM area from the ISO file first; finally reads the
// serial text back into the slot record.
//
// Locking: engine::FormatMutex covers the format library's use and InfoBlockBuffer only. An
// image is built under the lock, taken out of the library into the stage's own anonymous file
// and closed with Disk_Close before the lock is given up; the CD-ROM area, the copy of the image
// onto the device and the settle time run outside it, so that sixteen slots' device work goes
// on side by side and only the library's work is in series.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "format/format_task_image.h"
#include "kestrel/kestrel.h"
#include "platform/gbk_text.h"

namespace platform {
class RegularFile;
}

namespace format {

struct CopyOutcome;
struct ImageLayout;
enum class ImageBuild;
class CWrittenSectors;

// Capacity of the stage's own device list, and how many devices DiskInit may put into it.
inline constexpr int kOwnDeviceSlots = 60;
inline constexpr std::int32_t kOwnDeviceOpen = 20;
// Pause after the image is on the device (outside the lock).
inline constexpr std::chrono::milliseconds kFormatSettleTime{300};
// Reads of hidden sector 0 until the information block's signature shows.
inline constexpr int kInfoTextReads = 128;
// UpdateInfoBlock's values for the CD-ROM area.
inline constexpr std::int32_t kCdAreaValue = 10000;
// Device modes: the disk area, the CD-ROM area, and the disk area after a typed format.
inline constexpr std::uint8_t kModeDisk = 3;
inline constexpr std::uint8_t kModeCdRom = 5;
inline constexpr std::uint8_t kModeFinished = 254;

// How many format stages wait for FormatMutex to build their image right now (tests and
// benchmarks look at it to know a slot has reached the lock).
int FormatsWaitingForLock();

class CFormatTask {
 public:
  CFormatTask();
  virtual ~CFormatTask();
  CFormatTask(const CFormatTask&) = delete;
  CFormatTask& operator=(const CFormatTask&) = delete;

  // Formats the disk of `slot`: 1 when it was formatted, 0 otherwise.
  std::int32_t Run(int slot);

  // The two format paths (called by Run with the own device list open). 1 on success.
  std::int32_t FormatDisk(int slot);
  std::int32_t FormatByType(int slot);
  // Sets IIR byte 54 for the kind being formatted.
  void SetDiskType(::DeviceHandle handle, std::int32_t sectors_per_track);
  // Fills the slot record's InfoText from the serial number of the information block.
  void ReadInfoText(int slot);
  // Gives the stored information block the disk's CD-ROM area of CdAreaBlocks blocks (the
  // caller holds the lock: InfoBlockBuffer is shared by every slot).
  bool UpdateInfoBlock(int slot, std::int32_t first, std::int32_t second);
  // Writes the ISO file into the CD-ROM area, then formats the disk area (takes the lock for
  // the information block and the image build only); false with the reason in CdRefusalOf()
  // when the disk got no CD-ROM area.
  bool WriteCdArea(int slot);
  enum class CdRefusal {
    kNone, kNoDevice, kNoIso, kIsoTooLarge, kNoMemory, kNoInfoBlock, kNoCdMode, kNoRoom,
    kWriteFailed, kNoDiskVolume
  };
  CdRefusal CdRefusalOf() const { return cd_refusal_; }
  // A refusal as the row shows it and as the debug output says it.
  struct CdRefusalText {
    platform::GbkText text;
    std::string debug;
  };
  static CdRefusalText CdRefusalTextOf(CdRefusal why);

  // The pause after the image is closed (benchmarks compare stations without it).
  void SetSettleTime(std::chrono::milliseconds time) { settle_time_ = time; }

  platform::GbkText Text;  // the last status text sent
  std::array<::DeviceHandle, kOwnDeviceSlots> OwnDevices{};  // the stage's own device list
  std::int32_t OwnDeviceCount = 0;
  platform::GbkText DetailText;  // last diagnostic, kept and never shown

 private:
  void Say(int slot, const platform::GbkText& text);
  // A chunk's position and text, paced like every stage's progress.
  void SayProgress(int slot, std::int32_t position, const platform::GbkText& text);
  // Under the lock: has the library build the image, takes it into image_, Disk_Close; the
  // lock is free again on return.
  ImageBuild TakeImage(const ImageLayout& layout, std::uint32_t volume_sectors,
                       std::uint32_t image_sectors);
  // The entry of the own device list that is the slot's very device, or null.
  ::DeviceHandle OwnDeviceOf(int slot) const;
  void OpenOwnDevices(int slot);
  // A copy that failed: says "格式化失败！" for a failed read or `write_failure` for a refused
  // write; 0.
  std::int32_t EndFailedCopy(int slot, const CopyOutcome& outcome,
                             const platform::GbkText& write_failure);
  void CloseOwnDevices();
  // Opens ISO_FILE for this run unless it is open: false when something other than a regular
  // file is in its place (a missing or unreadable file is a CD-ROM area that cannot be written).
  bool OpenIso();
  // After TakeImage: true when the image can be copied; otherwise says why and is false.
  bool ImageUsable(int slot, ImageBuild built);
  // The CD-ROM area size recorded in the slot's table; 0 when there is no readable table.
  std::uint32_t RecordedCdAreaBlocks(int slot) const;

  CTakenImage image_;  // the image last taken out of the library
  std::unique_ptr<platform::RegularFile> iso_;  // the ISO file of this run, once opened
  ::DeviceHandle own_device_ = nullptr;  // OwnDevices entry of the running slot
  std::chrono::milliseconds settle_time_ = kFormatSettleTime;
  // CdAreaBlocks of this disk: the CD-ROM area size factory programming recorded in the disk's
  // own table (dword 95), read when the stage starts, before any path merges the areas.
  std::uint32_t cd_area_blocks_ = 0;
  CdRefusal cd_refusal_ = CdRefusal::kNone;  // why the last WriteCdArea gave no CD-ROM area
  // Where the sectors this stage writes are noted for the final test; null when it will not run.
  CWrittenSectors* written_ = nullptr;
};

}  // namespace format
