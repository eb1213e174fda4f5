// CVerifyTask: the final test, run after a successful format stage when [VERIFY] MODE asks
// for it, before the disk is counted.
//
// Quick (MODE 1): the capacity probe (PlanProbe): position-stamped blocks (sector number,
// the disk's serial, a nonce of this run) one every L sectors from behind the formatted image
// to the disk area's end, and a watched run of L sectors behind the image that is read before
// and after the stamps are written and never written itself. With every stamp written, every
// sector the format stage wrote (the disk area's image and the CD-ROM area) is read back and
// compared with what was written, the watched run with its first read, and the stamps with
// what was written; then the blocks the probe replaced are written back and read back, so
// that the disk keeps exactly what the format stage left. Every wrap of the disk area above
// the image is found so (verify_rules.h says why), also behind a write cache for every wrap
// but those within the image's size of the disk's end.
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

 protected:
  // Called once the probe's checks are done, before its blocks are written back.
  virtual void BeforeRestore() {}

 private:
  enum class Phase { kReadBack, kProbe, kWholeDisk };

  bool ReadBack(const CWrittenSectors& written, std::vector<std::uint8_t>* image);
  // The probe with the read-back of the format stage's writes inside it: the result of Run.
  std::int32_t Probe(const ProbePlan& plan, const CWrittenSectors& written, std::vector<std::uint8_t>* image);
  // Reads the watched run: the `first` time into `digests`, afterwards compared with them;
  // false (the failure noted) when a sector changed or cannot be read.
  bool Watch(const SectorRange& watch, bool first, std::vector<std::uint64_t>* digests);
  // Writes the first `count` blocks back; with `judge`, reads them back and fails the disk
  // (false) when one did not go back.
  bool WriteBack(const std::vector<SectorRange>& blocks, std::size_t count,
                 const std::vector<std::vector<std::uint8_t>>& saved, bool judge);
  // The failure of a sector `at` that reads `data` where it should not: when `data` is one of
  // this run's stamps, the disk put the stamp of another sector there and so wraps.
  bool FailRead(const char* area, std::uint64_t at, const std::uint8_t* data, const char* what);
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
  bool stamp_found_ = false;  // the last failure found a stamp where it read
};

}  // namespace format
