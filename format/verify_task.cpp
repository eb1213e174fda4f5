/*
 * Tests the freshly formatted disk of one slot against the digests in FormatWrites and looks for
 * capacity that is not really there. Run sets the device, key, mode and progress members that the
 * other methods rely on, plans the probe and calls Probe, which saves blocks, stamps them, checks
 * through ReadBack and Watch, and restores the blocks. In full mode WholeDisk then stamps the
 * entire capacity, and Rewrite puts the volume back. A failed check leaves its description in
 * DetailText through Fail, and Run returns the matching result code.
 */
#include "format/verify_task.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include "config/station_config.h"
#include "engine/device_table.h"
#include "engine/gbk_format.h"
#include "engine/slot_messages.h"
#include "engine/slot_model.h"
#include "engine/stage_set.h"
#include "engine/vendor_commands.h"
#include "format/format_rules.h"
#include "format/format_task.h"
#include "format/written_sectors.h"
#include "platform/system.h"

namespace format {
namespace {

constexpr std::uint64_t kChunk = kChunkSectors;
constexpr std::size_t kSector = kSectorBytes;
// Units of progress per probe sector: the read that saves it, the stamp's write and read,
// and the write that restores it and its read; per watched sector its two reads.
constexpr std::uint64_t kProbeUnitsPerSector = 5;
constexpr std::uint64_t kWatchUnitsPerSector = 2;

const char* AreaName(WrittenArea area) { return area == WrittenArea::kDisk ? "disk area" : "CD-ROM area"; }

bool IsDiskMode(std::uint8_t mode) { return mode == kModeDisk || mode == kModeFinished; }

// Packs eight random bytes with the first one highest. In the fallback the slot number is XORed
// in, so two slots that read the same clock tick still get different nonces.
std::uint64_t DrawNonce(int slot) {
  std::array<std::uint8_t, 8> bytes{};
  std::uint64_t nonce = 0;
  if (platform::RandomBytes(bytes)) {
    for (std::uint8_t b : bytes) nonce = (nonce << 8) | b;
    return nonce;
  }
  // Without the random source the clock still makes the runs differ.
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         static_cast<std::uint64_t>(slot);
}

std::uint64_t ProbeSectors(const std::vector<SectorRange>& ranges) {
  std::uint64_t n = 0;
  for (const SectorRange& r : ranges) n += r.count;
  return n;
}

}  // namespace

CVerifyTask::CVerifyTask() = default;
CVerifyTask::~CVerifyTask() = default;

void CVerifyTask::Say(const platform::GbkText& text) {
  Text = text;
  engine::SendSlotText(slot_, text);
}

// Relies on Run having set units_total_ to at least 1, since it divides by it. Nothing is sent
// while the percentage stays the same: with 1000 units in total, going from 15 to 19 done stays at
// 1% and sends no message.
void CVerifyTask::Advance(Phase phase, std::uint64_t units) {
  units_done_ += units;
  const auto percent =
      static_cast<std::int32_t>(std::min<std::uint64_t>(units_done_ * 100 / units_total_, 100));
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  engine::SendSlotPos(slot_, percent);
  const platform::GbkText& format = phase == Phase::kReadBack ? QM_GBK("读回校验%d%%")
                                    : phase == Phase::kProbe  ? QM_GBK("容量校验%d%%")
                                                              : QM_GBK("全盘校验%d%%");
  Say(engine::FormatGbk(format, percent));
}

// Returns false in all cases so that a caller can report and fail in one statement, as in `return
// Fail(...)` or `ok = Fail(...)`. Each call replaces DetailText, so the last failure reported is
// the one that stays.
bool CVerifyTask::Fail(const char* area, std::uint64_t sector, const char* what) {
  const std::string line = "verify " + engine::DeviceName(device_) + ": " + area + " sector " +
                           std::to_string(sector) + ": " + what;
  DetailText = platform::GbkText(line);
  platform::DebugOutput(line);
  return false;
}

// `data` must point at the start of the failing sector, because a whole sector is compared with
// the stamp. A stamp from elsewhere sets stamp_found_, which lets Probe tell a capacity fault from
// a plain mismatch. If sector 100 holds the stamp of sector 1000100, the difference of 1000000 is
// the wrap or a multiple of it. A stamp from a lower sector gets no wrap size in the text.
bool CVerifyTask::FailRead(const char* area, std::uint64_t at, const std::uint8_t* data, const char* what) {
  if (const auto stamp = StampedSector(data, key_); stamp && *stamp != at) {
    stamp_found_ = true;
    const std::string text = std::string("holds the probe's stamp of sector ") + std::to_string(*stamp) +
                             (*stamp > at ? " (the disk wraps at " + std::to_string(*stamp - at) + " sectors or a divisor of it)"
                                          : std::string());
    return Fail(area, at, text.c_str());
  }
  return Fail(area, at, what);
}

// Splits the range into transfers of at most kChunk sectors, so 300 sectors go as 128, 128 and 44;
// `data` must have room for them all. It stops at the first refused transfer and reports nothing
// itself, which is left to the caller. A count of 0 succeeds without touching the device.
bool CVerifyTask::Read(std::uint64_t first, std::uint64_t count, std::uint8_t* data) {
  for (std::uint64_t done = 0; done < count; done += kChunk) {
    const std::uint64_t n = std::min(kChunk, count - done);
    if (::ReadDisk(device_, static_cast<std::int32_t>(first + done), static_cast<std::int32_t>(n),
                   data + done * kSector, KESTREL_AREA_DISK) == 0)
      return false;
  }
  return true;
}

bool CVerifyTask::Write(std::uint64_t first, std::uint64_t count, const std::uint8_t* data) {
  for (std::uint64_t done = 0; done < count; done += kChunk) {
    const std::uint64_t n = std::min(kChunk, count - done);
    if (::WriteDisk(device_, static_cast<std::int32_t>(first + done), static_cast<std::int32_t>(n),
                    data + done * kSector, KESTREL_AREA_DISK) == 0)
      return false;
  }
  return true;
}

std::int32_t CVerifyTask::Run(int slot) {
  // Declared ahead of the other locals so that its destructor runs after theirs on every return,
  // including the early one for kOff.
  const engine::FlushSlotMessagesOnReturn flush_on_return;
  slot_ = slot;
  const VerifyMode mode = VerifyModeFor(config::TheStationConfig().MODE);
  // A reference to the slot's own record, which is cleared on both ways out so that these digests
  // are not used for a later disk.
  CWrittenSectors& written = FormatWrites[slot];
  if (mode == VerifyMode::kOff) {
    written.Clear();
    return engine::kVerifyPassed;
  }
  device_ = engine::DeviceHandle(slot);
  // A preset nonce_ makes the run repeatable: it fixes the stamps and, as the seed given to
  // PlanProbe, also the positions of the blocks.
  key_.nonce = nonce_ ? *nonce_ : DrawNonce(slot);
  const std::string& serial = engine::SlotRecords[slot].InfoText.bytes();
  // Clearing first keeps the end of a longer serial from an earlier run out of the key; a serial
  // beyond 16 bytes is cut.
  key_.serial.fill(0);
  std::memcpy(key_.serial.data(), serial.data(), std::min(serial.size(), key_.serial.size()));

  Say(QM_GBK("开始校验"));
  engine::SendSlotRange(slot, kVerifyRange);
  engine::SendSlotPos(slot, 0);
  shown_percent_ = 0;

  std::uint8_t mode_before = 0;
  engine::GetDeviceMode(device_, &mode_before);
  // A disk that is already in one of the two disk modes stays in it. ReadBack returns to this same
  // mode after reading the CD-ROM area.
  disk_mode_ = IsDiskMode(mode_before) ? mode_before : kModeDisk;
  if (disk_mode_ != mode_before) engine::SetDeviceMode(device_, disk_mode_);
  std::uint32_t capacity = 0;
  // A failed query counts as capacity 0, which gives an empty plan and ends as
  // kVerifyCapacityFailed below.
  if (::ReadLogicCapacoty(device_, &capacity, nullptr) == 0) capacity = 0;
  const ProbePlan plan = PlanProbe(capacity, written.End(WrittenArea::kDisk), key_.nonce);

  const std::uint64_t read_back = written.End(WrittenArea::kDisk) + written.End(WrittenArea::kCdRom);
  // The total has to match what the Advance calls add up to, or the display would not end at 100%.
  // With 10000 sectors to read back, 160 block sectors and 16384 watched ones it is 10000 + 800 +
  // 32768 = 43568.
  units_total_ = read_back + kProbeUnitsPerSector * ProbeSectors(plan.blocks) + kWatchUnitsPerSector * plan.watch.count;
  if (mode == VerifyMode::kFull) {
    // Full mode adds a write and a read of every sector, the rewriting of the image and a second
    // read-back.
    units_total_ += 2 * std::uint64_t{capacity} + written.End(WrittenArea::kDisk) + read_back;
  }
  // Keeps Advance from dividing by zero when there is nothing to do.
  units_total_ = std::max<std::uint64_t>(units_total_, 1);
  units_done_ = 0;

  std::int32_t result = engine::kVerifyPassed;
  std::vector<std::uint8_t> image;
  if (capacity == 0) {
    Fail("disk area", 0, "no capacity");
    result = engine::kVerifyCapacityFailed;
  } else {
    // The image is collected in full mode alone, as it keeps the whole formatted disk area in
    // memory and just the steps after WholeDisk need it.
    result = Probe(plan, written, mode == VerifyMode::kFull ? &image : nullptr);
  }
  if (result == engine::kVerifyPassed && mode == VerifyMode::kFull) {
    // WholeDisk leaves stamps everywhere, so the volume's structures behind the image need zeros
    // again. With an image of 128 sectors and structures up to 9000, sectors 128 to 8999 are
    // zeroed. Without a recognised FAT volume the image's length decides, and the capacity caps
    // both.
    const std::uint64_t end = std::min<std::uint64_t>(
        std::max<std::uint64_t>(image.size() / kSector, VolumeStructureEnd(image).value_or(0)), capacity);
    if (!WholeDisk(capacity)) {
      result = engine::kVerifyCapacityFailed;
      // The volume goes back all the same, so the disk is left as it was formatted.
      Rewrite(image, end);
    } else if (!Rewrite(image, end) || !ReadBack(written, nullptr)) {
      // The second ReadBack runs only after a successful Rewrite and covers the CD-ROM area too,
      // so damage done there by the whole-disk stamps also ends here.
      result = engine::kVerifyReadBackFailed;
    }
  }
  std::uint8_t mode_now = 0;
  engine::GetDeviceMode(device_, &mode_now);
  if (mode_now != mode_before) engine::SetDeviceMode(device_, mode_before);
  written.Clear();
  if (result == engine::kVerifyPassed) Say(QM_GBK("校验完成。"));
  return result;
}

// Compares digests, because the written data itself was not kept. `image`, when given, receives
// the disk area from sector 0 on, including sectors that were read but not judged; it is complete
// only when the method returns true.
bool CVerifyTask::ReadBack(const CWrittenSectors& written, std::vector<std::uint8_t>* image) {
  std::vector<std::uint8_t> buffer(kChunk * kSector);
  for (const WrittenArea area : {WrittenArea::kDisk, WrittenArea::kCdRom}) {
    const std::uint64_t end = written.End(area);
    if (end == 0) continue;
    const bool cd = area == WrittenArea::kCdRom;
    // The CD-ROM area is read in its own device mode. A mismatch therefore leaves the loop through
    // `ok` and does not return at once: the disk mode must be back before Probe restores its
    // blocks.
    if (cd && engine::SetDeviceMode(device_, kModeCdRom) == 0) return Fail(AreaName(area), 0, "no mode 5");
    bool ok = true;
    for (std::uint64_t o = 0; ok && o < end; o += kChunk) {
      const std::uint64_t n = std::min(kChunk, end - o);
      if (!Read(o, n, buffer.data())) {
        ok = Fail(AreaName(area), o, "read failed");
        break;
      }
      for (std::uint64_t i = 0; i < n; ++i) {
        // Sectors below the end that the format stage did not write have no digest to be held to,
        // so they are skipped.
        if (written.Written(area, o + i) &&
            SectorDigest(buffer.data() + i * kSector) != written.Digest(area, o + i)) {
          ok = FailRead(AreaName(area), o + i, buffer.data() + i * kSector, "reads back otherwise than written");
          break;
        }
      }
      if (image && !cd) image->insert(image->end(), buffer.begin(), buffer.begin() + n * kSector);
      Advance(Phase::kReadBack, n);
    }
    if (cd) engine::SetDeviceMode(device_, disk_mode_);
    if (!ok) return false;
  }
  return true;
}

// The order carries the proof: save the blocks, take the watched run's digests, write every stamp,
// and only then check. The two early returns come before the first write, so there is nothing to
// restore; from the first stamp on, every path goes through WriteBack.
std::int32_t CVerifyTask::Probe(const ProbePlan& plan, const CWrittenSectors& written,
                                std::vector<std::uint8_t>* image) {
  const std::vector<SectorRange>& blocks = plan.blocks;
  // What the probe replaces, saved first, so that every saved sector is the formatted one
  // even where the disk maps two probe positions onto one sector; the watched run's first read.
  std::vector<std::vector<std::uint8_t>> saved;
  for (const SectorRange& r : blocks) {
    saved.emplace_back(r.count * kSector);
    if (!Read(r.first, r.count, saved.back().data())) {
      Fail("disk area", r.first, "read failed");
      return engine::kVerifyCapacityFailed;
    }
    Advance(Phase::kProbe, r.count);
  }
  std::vector<std::uint64_t> watch_digest;
  if (!Watch(plan.watch, true, &watch_digest)) return engine::kVerifyCapacityFailed;

  std::vector<std::uint8_t> block;
  std::int32_t result = engine::kVerifyPassed;
  std::size_t stamped = 0;
  for (const SectorRange& r : blocks) {
    block.resize(r.count * kSector);
    StampSectors(block, r.first, key_);
    if (!Write(r.first, r.count, block.data())) {
      Fail("disk area", r.first, "write failed");
      result = engine::kVerifyCapacityFailed;
      break;
    }
    // WriteBack restores the blocks with index 0 to stamped - 1, so the count goes up only after a
    // write has succeeded.
    ++stamped;
    Advance(Phase::kProbe, r.count);
  }
  // Every stamp is on the disk: the formatted image and the CD-ROM area read back as written
  // (a wrap near the disk's end shows here), the watched run as first read (no cache holds it:
  // it was not written), the stamps as stamped.
  stamp_found_ = false;
  if (result == engine::kVerifyPassed && !ReadBack(written, image)) {
    // A stamp found inside the formatted data means that a probe write landed there, which is a
    // capacity fault; any other difference is a read-back fault.
    result = stamp_found_ ? engine::kVerifyCapacityFailed : engine::kVerifyReadBackFailed;
  }
  if (result == engine::kVerifyPassed) {
    if (!Watch(plan.watch, false, &watch_digest)) result = engine::kVerifyCapacityFailed;
  }
  for (std::size_t i = 0; result == engine::kVerifyPassed && i < blocks.size(); ++i) {
    const SectorRange& r = blocks[i];
    block.resize(r.count * kSector);
    if (!Read(r.first, r.count, block.data())) {
      Fail("disk area", r.first, "read failed");
      result = engine::kVerifyCapacityFailed;
    } else if (const auto bad = FirstUnstamped(block, r.first, key_)) {
      // FirstUnstamped returns a disk sector, so r.first is subtracted to find its bytes: sector
      // 26487 in a block from 26484 starts at byte 3 x 512 = 1536.
      FailRead("disk area", *bad, block.data() + (*bad - r.first) * kSector,
               "probe block reads back otherwise than written");
      result = engine::kVerifyCapacityFailed;
    }
    Advance(Phase::kProbe, r.count);
  }
  // Runs once, after the last check and before the first restoring write, whether or not the
  // checks passed.
  BeforeRestore();
  if (!WriteBack(blocks, stamped, saved, result == engine::kVerifyPassed)) result = engine::kVerifyCapacityFailed;
  return result;
}

// The first pass appends one digest per sector and the second compares by position, so both need
// the same range and the same vector. For 16384 sectors the digests take 128 KiB, where the data
// would take 8 MiB. An empty range passes at once.
bool CVerifyTask::Watch(const SectorRange& watch, bool first, std::vector<std::uint64_t>* digests) {
  // A transfer at a time, so that only the digests are kept of a run of several MB.
  std::vector<std::uint8_t> chunk(kChunk * kSector);
  for (std::uint64_t o = 0; o < watch.count; o += kChunk) {
    const std::uint64_t n = std::min(kChunk, watch.count - o);
    if (!Read(watch.first + o, n, chunk.data())) return Fail("disk area", watch.first + o, "read failed");
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t digest = SectorDigest(chunk.data() + i * kSector);
      if (first) {
        digests->push_back(digest);
      } else if (digest != (*digests)[o + i]) {
        return FailRead("disk area", watch.first + o + i, chunk.data() + i * kSector,
                        "changed while the probe wrote elsewhere");
      }
    }
    Advance(Phase::kProbe, n);
  }
  return true;
}

bool CVerifyTask::WriteBack(const std::vector<SectorRange>& blocks, std::size_t count,
                            const std::vector<std::vector<std::uint8_t>>& saved, bool judge) {
  // Back in the reverse order of the writes, so that where two blocks share a sector the
  // first one's saved bytes, the formatted ones, are written last; then read back, since a
  // stamp left on the disk is a sector the format stage did not leave. A disk that failed
  // already gets its blocks back all the same, and keeps its first failure.
  bool ok = true;
  // The test comes before the decrement, so the unsigned index runs from count - 1 down to 0 and a
  // count of 0 does nothing.
  for (std::size_t i = count; i-- > 0;) {
    const SectorRange& r = blocks[i];
    // The write stands first in the condition so that it is tried for every block, even after an
    // earlier one failed; behind `ok` or `judge` it would be skipped.
    if (!Write(r.first, r.count, saved[i].data()) && ok && judge) ok = Fail("disk area", r.first, "restore failed");
    Advance(Phase::kProbe, r.count);
  }
  // Returning true here lets Probe keep the result code it already has.
  if (!judge) return true;
  std::vector<std::uint8_t> block;
  for (std::size_t i = 0; ok && i < count; ++i) {
    const SectorRange& r = blocks[i];
    block.resize(r.count * kSector);
    if (!Read(r.first, r.count, block.data())) {
      ok = Fail("disk area", r.first, "read failed");
    } else {
      for (std::uint64_t s = 0; ok && s < r.count; ++s) {
        // Compares sector by sector so that the message can name the exact one.
        if (std::memcmp(block.data() + s * kSector, saved[i].data() + s * kSector, kSector) != 0)
          ok = Fail("disk area", r.first + s, "reads back otherwise than restored");
      }
    }
    Advance(Phase::kProbe, r.count);
  }
  return ok;
}

// All stamps are written before any is read: on a disk that wraps, a later write replaces an
// earlier sector, and checking right after each write would miss that. Everything on the disk is
// overwritten, so Run calls Rewrite whether this passes or fails.
bool CVerifyTask::WholeDisk(std::uint64_t capacity) {
  std::vector<std::uint8_t> chunk(kChunk * kSector);
  for (std::uint64_t o = 0; o < capacity; o += kChunk) {
    const std::uint64_t n = std::min(kChunk, capacity - o);
    // The last transfer may be shorter, so only its n sectors are stamped: a capacity of 1000
    // takes seven transfers of 128 and one of 104.
    StampSectors(std::span(chunk).first(n * kSector), o, key_);
    if (!Write(o, n, chunk.data())) return Fail("disk area", o, "write failed");
    Advance(Phase::kWholeDisk, n);
  }
  for (std::uint64_t o = 0; o < capacity; o += kChunk) {
    const std::uint64_t n = std::min(kChunk, capacity - o);
    if (!Read(o, n, chunk.data())) return Fail("disk area", o, "read failed");
    if (const auto bad = FirstUnstamped(std::span(chunk).first(n * kSector), o, key_))
      return Fail("disk area", *bad, "reads back otherwise than written");
    Advance(Phase::kWholeDisk, n);
  }
  return true;
}

bool CVerifyTask::Rewrite(const std::vector<std::uint8_t>& image, std::uint64_t end) {
  // The image as it read back (it equalled what was written), zeros for the rest of the
  // volume's structures: what a freshly formatted volume holds there.
  std::vector<std::uint8_t> chunk(kChunk * kSector);
  const std::uint64_t image_sectors = image.size() / kSector;
  for (std::uint64_t o = 0; o < end; o += kChunk) {
    const std::uint64_t n = std::min(kChunk, end - o);
    std::fill(chunk.begin(), chunk.end(), 0);
    if (o < image_sectors) {
      // A transfer that crosses the image's end keeps zeros behind it: with 200 image sectors and
      // `end` at 400, the one at sector 128 takes 72 sectors from the image and 56 zeros.
      const std::uint64_t from_image = std::min(n, image_sectors - o);
      std::memcpy(chunk.data(), image.data() + o * kSector, from_image * kSector);
    }
    if (!Write(o, n, chunk.data())) return Fail("disk area", o, "write failed");
    // Run's total counts the rewritten image but not the zeros, so in that example this transfer
    // adds 72 units and the next adds none.
    Advance(Phase::kWholeDisk, std::min(n, image_sectors > o ? image_sectors - o : 0));
  }
  // The image reads back through the digests afterwards; the zeros are read back here.
  for (std::uint64_t o = image_sectors; o < end; o += kChunk) {
    // These transfers start at the image's end, so their boundaries need not match those of the
    // writes above. Nothing is read when the image reaches `end`.
    const std::uint64_t n = std::min(kChunk, end - o);
    if (!Read(o, n, chunk.data())) return Fail("disk area", o, "read failed");
    for (std::uint64_t i = 0; i < n * kSector; ++i) {
      // The byte index is turned into a sector: byte 1030 of the transfer lies in sector o + 2.
      if (chunk[i] != 0) return Fail("disk area", o + i / kSector, "reads back otherwise than written");
    }
  }
  return true;
}

}  // namespace format
