// CVerifyTask: the final test, run after a successful format stage when [VERIFY] MODE asks
// for it, before the disk is counted.
//
// Quick (MODE 1): every sector the format stage wrote (the disk area's image and the CD-ROM
// area) is read back and compared with what was written; then the capacity the host sees is
// probed: position-stamped blocks (sector number, the disk's serial, a nonce of this run) at
// both ends of the disk area, across every power-of-two boundary and at random positions, all
// written before any is read back. The sectors the probe replaced are written back after the
// comparison, so the disk keeps exactly what the format stage left.
// Full (MODE 2): as quick, then every sector of the disk area written and read once in
// stamped chunks, and the volume written again (its image, and zeros for the rest of its
// structures) and read back.
//
// Runs outside FormatMutex on the slot's own device; the run's progress goes to the slot's
// bar against the range 100. A failure names its first bad sector on the debug output.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "format/verify_rules.h"
#include "kestrel/kestrel.h"
#include "platform/gbk_text.h"

namespace format {

class CWrittenSectors;
enum class WrittenArea;

// The bar's range while the final test runs.
inline constexpr std::int32_t kVerifyRange = 100;

class CVerifyTask {
 public:
  CVerifyTask();
  virtual ~CVerifyTask();
  CVerifyTask(const CVerifyTask&) = delete;
  CVerifyTask& operator=(const CVerifyTask&) = delete;

  // The final test of the disk of `slot`: engine::kVerifyPassed, kVerifyReadBackFailed or
  // kVerifyCapacityFailed. MODE 0 (or any value but 1 and 2) passes without touching the disk.
  std::int32_t Run(int slot);

  // The run's nonce (drawn from the system's random source when not set), so that a test
  // knows where the probe writes.
  void SetNonce(std::uint64_t nonce) { nonce_ = nonce; }

  platform::GbkText Text;        // the last status text sent
  platform::GbkText DetailText;  // the last diagnostic, also on the debug output

 private:
  enum class Phase { kReadBack, kProbe, kWholeDisk };

  bool ReadBack(const CWrittenSectors& written, std::vector<std::uint8_t>* image);
  bool Probe(const std::vector<SectorRange>& ranges);
  bool WholeDisk(std::uint64_t capacity);
  bool Rewrite(const std::vector<std::uint8_t>& image, std::uint64_t end);
  // Reads or writes `count` sectors from `first` in transfers of at most 128 sectors.
  bool Read(std::uint64_t first, std::uint64_t count, std::uint8_t* data);
  bool Write(std::uint64_t first, std::uint64_t count, const std::uint8_t* data);
  // Notes the failure: the diagnostic and its debug line; false.
  bool Fail(const char* area, std::uint64_t sector, const char* what);
  void Advance(Phase phase, std::uint64_t units);
  void Say(const platform::GbkText& text);

  std::optional<std::uint64_t> nonce_;
  int slot_ = 0;
  ::DeviceHandle device_ = nullptr;
  std::uint8_t disk_mode_ = 0;  // the disk area's mode the format stage left the device in
  StampKey key_;
  std::uint64_t units_total_ = 1;
  std::uint64_t units_done_ = 0;
  std::int32_t shown_percent_ = -1;
};

}  // namespace format
