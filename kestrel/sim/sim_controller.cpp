/*
 * Simulates the controller of one flash disk: it decodes a command block, runs it against the
 * disk's state, raw flash and area files, and answers with data or sense codes. Open shares one
 * controller per disk folder within the process. Execute takes the mutex, ExecuteLocked checks
 * that the disk can answer and that the data phase fits, and Run dispatches to the handlers.
 * Handlers record their device work, which is booked as time and, with timing on, spent after the
 * mutex is released. The IIR block in flash sets the area sizes, and a generation counter in the
 * state tells when to search for it again.
 */
#include "kestrel/sim/sim_controller.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "kestrel/byte_order.h"
#include "kestrel/device_info_record.h"

namespace kestrel::sim {

namespace {

namespace fs = std::filesystem;

CommandResult Good(std::uint64_t transferred = 0) {
  CommandResult r;
  r.delivered = true;
  r.status = kStatusGood;
  r.transferred = static_cast<std::uint32_t>(transferred);
  return r;
}

CommandResult Check(std::uint8_t key, std::uint8_t asc) {
  CommandResult r;
  r.delivered = true;
  r.status = kStatusCheckCondition;
  r.sense_key = key;
  r.asc = asc;
  return r;
}

// Neither status nor sense is filled in: this stands for a device that gives no answer, as opposed
// to Check, where the device answers with a failure.
CommandResult Silent() { return CommandResult{}; }

bool IsDiskMode(std::uint32_t mode) { return mode == kModeDisk || mode == kModeDiskFinal; }

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

// Holds weak pointers, so the registry never keeps a controller alive: it ends with its last user.
// Use it only with RegistryMutex() held.
std::map<std::string, std::weak_ptr<CSimController>>& Registry() {
  static std::map<std::string, std::weak_ptr<CSimController>> r;
  return r;
}

}  // namespace

// Takes the number from the folder name, which must be the prefix followed by a number from 1 up
// to the 32-bit limit. On false `number` is left as it was.
bool DiskNumberOf(const fs::path& disk_dir, std::uint32_t& number) {
  const std::string name = disk_dir.filename().string();
  if (name.rfind(kDiskFolderPrefix, 0) != 0) return false;
  std::uint64_t n = 0;
  if (!ParseNumber(std::string_view(name).substr(std::strlen(kDiskFolderPrefix)), 0xFFFFFFFFu, n) ||
      n == 0)
    return false;
  number = static_cast<std::uint32_t>(n);
  return true;
}

// The hidden area spans as many blocks as the IIR search covers, or the whole chip when that is
// smaller. CreateFiles and Open both size the hidden file with this, so the two agree.
std::uint64_t HiddenAreaSectors(const DiskDescription& d) {
  return std::uint64_t{std::min(kIirSearchBlocks, d.blocks)} * d.block_sectors;
}

// Computes how many sectors an area presents. With an IIR table the block count comes from the
// table; without one (`iir` null) the disk area falls back to the usable blocks and the CD-ROM and
// LCD areas are empty. For example, 100 blocks of 256 sectors present 25600 sectors, or fewer if
// the flash is smaller. An unknown mode gives 0.
std::uint64_t AreaSectorsFor(const DiskDescription& d, std::uint8_t mode,
                             const std::uint8_t* iir) {
  std::uint64_t blocks = 0;
  if (IsDiskMode(mode))
    blocks = iir ? LoadLe32(iir + kIirDataBlocks) : d.UsableBlocks();
  else if (mode == kModeCdRom)
    blocks = iir ? LoadLe32(iir + kIirCdRomBlocks) : 0;
  else if (mode == kModeLcd)
    blocks = iir ? LoadLe32(iir + kIirLcdBlocks) : 0;
  // A controller cannot present more than its flash holds.
  return std::min(blocks * d.block_sectors, d.TotalSectors());
}

// A missing file and a damaged one both return nullopt and differ only in `error`. The disk number
// is not set here; Open takes it from the folder name.
std::optional<DiskDescription> CSimController::ReadDescription(const fs::path& disk_dir,
                                                               std::string& error) {
  std::ifstream in(disk_dir / kDescriptionFile, std::ios::binary);
  if (!in) {
    error = "no description in " + disk_dir.string();
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string why;
  auto d = ParseDescription(text.str(), why);
  if (!d) error = "damaged description in " + disk_dir.string() + ": " + why;
  return d;
}

bool CSimController::CreateFiles(const fs::path& dir, const DiskDescription& d,
                                 std::string& error) {
  const std::uint64_t total = d.TotalSectors();
  // Each area file gets the size of the whole flash, because a later IIR may divide the flash
  // differently and AreaSectorsFor never presents more than that total. The chain stops at the
  // first failure and leaves the files made so far, but no description.
  if (!CSimState::Create(dir / kStateFile, d.TotalBlocks(), d.write_protect, !d.flash_id, error) ||
      !CNandFlash::CreateFile(dir / kFlashFile, d, error) ||
      !CSectorFile::Create(dir / kHiddenFile, HiddenAreaSectors(d), error) ||
      !CSectorFile::Create(dir / kDiskFile, total, error) ||
      !CSectorFile::Create(dir / kCdRomFile, total, error) ||
      !CSectorFile::Create(dir / kLcdFile, total, error))
    return false;
  // The description goes last: a folder with one is complete.
  const fs::path tmp = dir / (std::string(kDescriptionFile) + ".tmp");
  {
    // The inner scope closes the stream before the rename. If writing stops halfway, only the .tmp
    // file is left, which ReadDescription does not look at.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << FormatDescription(d);
    if (!out.flush()) {
      error = "cannot write " + tmp.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, dir / kDescriptionFile, ec);
  if (ec) error = "cannot write the description in " + dir.string() + ": " + ec.message();
  return !ec;
}

std::shared_ptr<CSimController> CSimController::Open(const fs::path& disk_dir,
                                                     std::string& error) {
  std::error_code ec;
  // The canonical path is the key, so that different spellings of one folder lead to the same
  // controller and not to two with separate mutexes and caches.
  const std::string key = fs::weakly_canonical(disk_dir, ec).string();
  // Held to the end of the function: two threads opening the same disk at once cannot both miss
  // the entry and build a controller each.
  std::lock_guard lock(RegistryMutex());
  for (auto it = Registry().begin(); it != Registry().end();) {
    if (it->second.expired()) it = Registry().erase(it);
    else ++it;
  }
  // A controller whose state file was cut short is given up; opening the disk again reports
  // the damage.
  if (auto it = Registry().find(key); it != Registry().end())
    if (auto existing = it->second.lock(); existing && existing->state_->Intact()) return existing;

  auto d = ReadDescription(disk_dir, error);
  if (!d) return nullptr;
  if (!DiskNumberOf(disk_dir, d->number)) {
    error = disk_dir.string() + " is not a disk folder";
    return nullptr;
  }
  auto state = CSimState::Open(disk_dir / kStateFile, d->TotalBlocks(), error);
  if (!state) return nullptr;
  const int flash_fd = ::open((disk_dir / kFlashFile).c_str(), O_RDWR | O_CLOEXEC);
  if (flash_fd < 0) {
    error = "cannot open " + (disk_dir / kFlashFile).string();
    return nullptr;
  }
  // The bus is looked up by the folder that contains the disk folder, together with the bus given
  // in the description. Until the constructor receives flash_fd, this function owns it and has to
  // close it on failure.
  auto bus = BusFor(fs::path(key).parent_path(), d->bus, error);
  if (!bus) {
    ::close(flash_fd);
    return nullptr;
  }
  std::shared_ptr<CSimController> c(new CSimController(std::move(*d), std::move(state), flash_fd, std::move(bus)));
  if (!c->hidden_.Open(disk_dir / kHiddenFile, HiddenAreaSectors(c->d_), error) ||
      !c->disk_.Open(disk_dir / kDiskFile, c->d_.TotalSectors(), error) ||
      !c->cdrom_.Open(disk_dir / kCdRomFile, c->d_.TotalSectors(), error) ||
      !c->lcd_.Open(disk_dir / kLcdFile, c->d_.TotalSectors(), error))
    return nullptr;
  // Registered only once all the area files are open, so a failed opening leaves no half-built
  // controller to be found. A damaged controller's entry is replaced here, while its remaining
  // users keep the old object.
  Registry()[key] = c;
  return c;
}

// nand_ uses d_ and *state_, and clock_ moves `bus` away after bus_figures_ has read it. Members
// are initialised in the order the class declares them, not the order of this list, so d_ and
// state_ must be declared before nand_, and bus_figures_ before clock_.
CSimController::CSimController(DiskDescription d, std::unique_ptr<CSimState> state, int flash_fd,
                               std::shared_ptr<CBusClock> bus)
    : d_(std::move(d)),
      state_(std::move(state)),
      nand_(d_, *state_, flash_fd),
      bus_figures_(bus->Figures()),
      clock_(d_.figures, std::move(bus)),
      usable_blocks_(d_.UsableBlocks()) {
  if (d_.write_cache) write_cache_.emplace(*d_.write_cache);
}

CSimController::~CSimController() = default;

namespace {
// Counts only the time the calling thread runs on a processor. Time spent asleep or waiting for a
// lock does not show, so a difference of two readings on one thread measures the simulator's own
// effort.
std::uint64_t ThreadCpuNanoseconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}
}  // namespace

// Entry point for the channels. The arrival time is taken before waiting for the mutex and handed
// to the clock, so the simulated duration is measured from when the command came in and not from
// when it got its turn.
CommandResult CSimController::Execute(const CommandBlock& block, DataDirection direction,
                                      std::span<std::uint8_t> data, std::uint32_t insertion) {
  const std::uint64_t cpu_at_arrival = ThreadCpuNanoseconds();
  const auto arrival = std::chrono::steady_clock::now();
  DeviceWork work;
  CommandResult result;
  {
    std::lock_guard lock(mutex_);
    result = ExecuteLocked(block, direction, data, insertion, work);
    // The sense of a failure stays until the next command: REQUEST SENSE reports it.
    if (result.delivered && DecodeCommand(block, 0).op != Operation::kRequestSense)
      last_sense_ = result.status == kStatusGood ? std::pair<std::uint8_t, std::uint8_t>{kSenseNone, 0}
                                                 : std::pair{result.sense_key, result.asc};
  }
  // Runs outside the mutex, so a command that is waiting out its simulated time does not block
  // Plugged(), Insertion() or another command's execution.
  if (d_.timing) clock_.Spend(work, arrival);
  // Booked with the next command, whose checks find the state intact first: this one's state
  // may have been cut meanwhile.
  unbooked_cpu_ns_.fetch_add(ThreadCpuNanoseconds() - cpu_at_arrival);
  return result;
}

// Needs mutex_ held. `insertion` is the plugging the caller's channel was made for: a channel made
// at insertion 3 gets no answer once the state says 4, even though the disk is plugged again.
CommandResult CSimController::ExecuteLocked(const CommandBlock& block, DataDirection direction,
                                            std::span<std::uint8_t> data,
                                            std::uint32_t insertion, DeviceWork& work) {
  // An unplugged device, one that stopped answering, and one whose state file was damaged
  // give no answer at all.
  if (!state_->Intact() || !state_->Plugged().load() || state_->Insertion().load() != insertion ||
      state_->Dead().load())
    return Silent();
  // A new plugging starts with an empty cache, as a controller powered up again.
  if (write_cache_ && write_cache_insertion_ != insertion) {
    write_cache_->Clear();
    write_cache_insertion_ = insertion;
  }
  // fetch_add returns the count before this command. With fail_after 3 and a count that began at
  // 0, the commands seeing 0, 1 and 2 run; the next sees 3, marks the disk dead and goes
  // unanswered. Commands refused below as unknown or malformed count as well.
  const std::uint64_t before = state_->Commands().fetch_add(1);
  if (d_.fail_after && before >= *d_.fail_after) {
    state_->Dead().store(1);
    return Silent();
  }

  // Stored before decoding, so LastCommand also shows blocks that are then refused, but not those
  // that got no answer.
  last_command_ = block;
  const DecodedCommand c = DecodeCommand(block, nand_.BlockBytes());
  if (c.op == Operation::kUnknown) return Check(kSenseIllegalRequest, kAscInvalidOpcode);
  if (!c.fields_ok) return Check(kSenseIllegalRequest, kAscInvalidField);
  // The data phase must be the one the block asks for and fit the caller's buffer; otherwise
  // nothing moves.
  if (c.data_length > 0) {
    if (direction != c.direction) return Check(kSenseIllegalRequest, kAscInvalidField);
    // A read may come with a larger buffer, while a write must match exactly, since surplus bytes
    // would have no place to go. The span is then cut to the length: a 512-byte read into a
    // 4096-byte buffer reaches Run as 512 bytes, and the handlers can use data.size() as the
    // amount transferred.
    if (c.direction == DataDirection::kToHost ? data.size() < c.data_length
                                              : data.size() != c.data_length)
      return Check(kSenseIllegalRequest, kAscInvalidField);
    data = data.first(static_cast<std::size_t>(c.data_length));
  } else {
    data = {};
  }

  const CommandResult result = Run(c, data, work);
  // Booked for failed commands too, with whatever work they recorded before failing, and whether
  // or not d_.timing is on: that switch only decides if Execute makes the caller wait.
  state_->DeviceMicroseconds().fetch_add(CommandMicroseconds(d_.figures, bus_figures_, work));
  state_->BusMicroseconds().fetch_add(BusMicroseconds(bus_figures_, work.bus_bytes));
  // Books the processor time that earlier commands left behind. The exchange empties the counter
  // in one step, so nothing is booked twice; a command that returned before this point leaves its
  // time for the next one that gets here.
  state_->SimCpuNanoseconds().fetch_add(unbooked_cpu_ns_.exchange(0));
  return result;
}

bool CSimController::Plugged() {
  std::lock_guard lock(mutex_);
  return state_->Intact() && state_->Plugged().load() != 0;
}

std::uint32_t CSimController::Insertion() {
  std::lock_guard lock(mutex_);
  // Gives 0 when the state is damaged, because the mapped values must not be relied on then.
  // Plugged() reports false in the same case.
  return state_->Intact() ? state_->Insertion().load() : 0;
}

CommandBlock CSimController::LastCommand() {
  std::lock_guard lock(mutex_);
  return last_command_;
}

// Dispatches a decoded command. `data` already has the length the command asks for and is empty if
// it moves none. The bus bytes are set first, so a command refused below is still charged for its
// transfer.
CommandResult CSimController::Run(const DecodedCommand& c, std::span<std::uint8_t> data,
                                  DeviceWork& work) {
  work.bus_bytes = data.size();
  switch (c.op) {
    case Operation::kTestUnitReady:
    case Operation::kAllowRemoval:
      return Good();
    case Operation::kRequestSense: {
      std::array<std::uint8_t, kRequestSenseSize> reply{};
      EncodeSenseData(last_sense_.first, last_sense_.second, reply);
      // Reported sense is gone; an allocation length of 0 reports nothing.
      if (!data.empty()) {
        std::memcpy(data.data(), reply.data(), data.size());
        last_sense_ = {kSenseNone, 0};
      }
      return Good(data.size());
    }
    case Operation::kInquiry: {
      std::array<std::uint8_t, kInquiryDataSize> reply{};
      EncodeInquiryData(d_.ident, reply);
      // An allocation length of 0 asks for no data at all.
      if (!data.empty()) std::memcpy(data.data(), reply.data(), data.size());
      return Good(data.size());
    }
    case Operation::kReadCapacity: {
      // The capacity follows the current mode, so a mode switch or a rewritten IIR shows in the
      // next reply.
      const auto sectors = AreaSectors(static_cast<std::uint8_t>(state_->Mode().load()));
      EncodeCapacityData(static_cast<std::uint32_t>(sectors),
                         std::span<std::uint8_t, kReadCapacitySize>(data.data(), kReadCapacitySize));
      return Good(data.size());
    }
    case Operation::kModeSense: {
      std::array<std::uint8_t, kModeSenseSize> reply{};
      EncodeModeSenseData(state_->WriteProtect().load() != 0, reply);
      if (!data.empty()) std::memcpy(data.data(), reply.data(), data.size());
      return Good(data.size());
    }
    case Operation::kRead:
      return ReadArea(c, data, work);
    case Operation::kWrite:
      return WriteArea(c, data, work);
    case Operation::kFactoryReload:
      // The controller reads its factory information afresh.
      iir_generation_ = ~0ull;
      return Good();
    case Operation::kSetMode:
      if (c.parameter != kModeLcd && c.parameter != kModeDisk && c.parameter != kModeCdRom &&
          c.parameter != kModeDiskFinal)
        return Check(kSenseIllegalRequest, kAscInvalidField);
      state_->Mode().store(c.parameter);
      return Good();
    case Operation::kGetMode:
      data[0] = static_cast<std::uint8_t>(state_->Mode().load());
      return Good(1);
    case Operation::kBlockStats:
      StoreLe32(&data[0], d_.zone_blocks);
      StoreLe32(&data[4], usable_blocks_);
      return Good(kBlockStatsSize);
    case Operation::kFlashId: {
      // The real flash identifier is given only until the flash is configured. After that, or when
      // the description has none, the reply is the fixed one for configured flash.
      const bool answers_id = d_.flash_id && state_->FlashState().load() != kFlashConfigured;
      const auto& id = answers_id ? *d_.flash_id : kConfiguredFlashReply;
      std::memcpy(data.data(), id.data(), kFlashIdSize);
      return Good(kFlashIdSize);
    }
    case Operation::kFlashRecord: {
      const bool empty = std::all_of(data.begin(), data.begin() + 13, [](auto b) { return b == 0; });
      if (d_.refuse_descriptor || empty) return Check(kSenseIllegalRequest, kAscParameterRefused);
      std::memcpy(state_->Record(), data.data(), kFlashRecordSize);
      // A flash that is already configured stays so: the new record replaces the stored one
      // without moving the state back.
      if (state_->FlashState().load() != kFlashConfigured)
        state_->FlashState().store(kFlashRecordReceived);
      return Good(kFlashRecordSize);
    }
    case Operation::kFlashApply: {
      // Applying needs a record received first. When the exchange fails, `expected` holds the
      // state actually found, so repeating the command on configured flash succeeds and changes
      // nothing, while any other state is refused.
      std::uint32_t expected = kFlashRecordReceived;
      if (state_->FlashState().compare_exchange_strong(expected, kFlashConfigured) ||
          expected == kFlashConfigured)
        return Good();
      return Check(kSenseIllegalRequest, kAscInvalidField);
    }
    case Operation::kFlashState:
      data[0] = static_cast<std::uint8_t>(state_->FlashState().load());
      return Good(1);
    case Operation::kReadRaw:
    case Operation::kProgramRaw:
    case Operation::kEraseRaw:
      return Raw(c, data, work);
    case Operation::kReadHidden:
    case Operation::kWriteHidden:
      return Hidden(c, data, work);
    case Operation::kReadIir:
      if (d_.unreadable_iir || !ReadIirBytes(data))
        return Check(kSenseMediumError, kAscUnrecoveredRead);
      work.read_bytes = kIirSize;
      return Good(kIirSize);
    case Operation::kWriteIir:
      return WriteIir(data, work);
    case Operation::kDeviceInfo:
      FillDeviceInfo(data);
      return Good(kDeviceInfoSize);
    case Operation::kFlashType:
      StoreLe32(&data[0], d_.flash_type);
      StoreLe32(&data[4], 0);  // the simulated flash asks for no particular tolerance
      return Good(kFlashTypeSize);
    case Operation::kFlashCount:
      StoreLe32(&data[0], d_.chips);
      return Good(kFlashCountSize);
    case Operation::kUnknown:
      break;
  }
  return Check(kSenseIllegalRequest, kAscInvalidOpcode);
}

// Both disk modes share one file. A mode with no area gives null, which ReadArea and WriteArea
// answer as an address out of range.
CSectorFile* CSimController::AreaFile(std::uint8_t mode) {
  if (IsDiskMode(mode)) return &disk_;
  if (mode == kModeCdRom) return &cdrom_;
  if (mode == kModeLcd) return &lcd_;
  return nullptr;
}

CommandResult CSimController::ReadArea(const DecodedCommand& c, std::span<std::uint8_t> data,
                                       DeviceWork& work) {
  const auto mode = static_cast<std::uint8_t>(state_->Mode().load());
  // Added in 64 bits so that the range check cannot wrap: address 0xFFFFFFFF with count 2 ends at
  // 0x100000001, where 32 bits would give 1 and pass.
  const std::uint64_t end = std::uint64_t{c.address} + c.count;
  CSectorFile* file = AreaFile(mode);
  if (!file || end > AreaSectors(mode)) return Check(kSenseIllegalRequest, kAscLbaOutOfRange);
  if (!MapsSectors(mode)) {
    if (!file->Read(c.address, data)) return Check(kSenseMediumError, kAscUnrecoveredRead);
  } else {
    for (std::uint32_t i = 0; i < c.count; ++i) {
      const std::uint64_t sector = std::uint64_t{c.address} + i;
      const auto out = data.subspan(std::size_t{i} * 512, 512);
      // The cache is asked with the sector the host named, before any wrapping. A hit returns what
      // the host wrote there even if the file never received it or the place was overwritten
      // through another sector.
      if (write_cache_ && write_cache_->Read(sector, out)) continue;
      if (!file->Read(StoredSector(sector), out)) return Check(kSenseMediumError, kAscUnrecoveredRead);
    }
  }
  work.read_bytes = data.size();
  return Good(data.size());
}

CommandResult CSimController::WriteArea(const DecodedCommand& c, std::span<std::uint8_t> data,
                                        DeviceWork& work) {
  const auto mode = static_cast<std::uint8_t>(state_->Mode().load());
  const std::uint64_t end = std::uint64_t{c.address} + c.count;
  CSectorFile* file = AreaFile(mode);
  if (!file || end > AreaSectors(mode)) return Check(kSenseIllegalRequest, kAscLbaOutOfRange);
  // Checked after the range, so a write beyond the end of a protected disk reports the bad address
  // and not the protection.
  if (state_->WriteProtect().load()) return Check(kSenseDataProtect, kAscWriteProtected);
  if (!MapsSectors(mode)) {
    if (!file->Write(c.address, data)) return Check(kSenseMediumError, kAscWriteError);
  } else {
    for (std::uint32_t i = 0; i < c.count; ++i) {
      const std::uint64_t sector = std::uint64_t{c.address} + i;
      const auto in = data.subspan(std::size_t{i} * 512, 512);
      if (write_cache_) write_cache_->Write(sector, in);
      // A dropped sector is skipped silently and the command still reports its full length as
      // written. The cache above has already taken the data, so the loss shows only once the cache
      // no longer holds the sector. The test uses the host's sector number, not the wrapped one.
      if (d_.drop_writes && d_.drop_writes->Contains(sector)) continue;
      if (!file->Write(StoredSector(sector), in)) return Check(kSenseMediumError, kAscWriteError);
    }
  }
  work.programmed_bytes = data.size();
  return Good(data.size());
}

// Tells whether sectors must be handled one by one. Without wrapping, dropping or a cache, and in
// the CD-ROM and LCD modes always, the whole transfer goes to the file in one call.
bool CSimController::MapsSectors(std::uint8_t mode) const {
  return IsDiskMode(mode) && (d_.wrap_at || d_.drop_writes || write_cache_);
}

// Folds a sector into the part that really stores data: with wrap_at 1000, sector 1500 lands on
// 500, so writing it overwrites what sector 500 held.
std::uint64_t CSimController::StoredSector(std::uint64_t sector) const {
  return d_.wrap_at ? sector % *d_.wrap_at : sector;
}

CommandResult CSimController::Raw(const DecodedCommand& c, std::span<std::uint8_t> data,
                                  DeviceWork& work) {
  // The address is checked before the subtraction, which therefore cannot go below zero. With 1024
  // blocks, address 1020 allows a count of 4 and refuses 5.
  if (c.chip >= d_.chips || c.address > d_.blocks || c.count > d_.blocks - c.address)
    return Check(kSenseIllegalRequest, kAscLbaOutOfRange);
  if (c.op != Operation::kReadRaw && state_->WriteProtect().load())
    return Check(kSenseDataProtect, kAscWriteProtected);
  const std::uint32_t bytes = nand_.BlockBytes();
  // Stops at the first block that fails. Blocks before it stay changed, and the work counted
  // includes the failed block.
  for (std::uint32_t i = 0; i < c.count; ++i) {
    const BlockAddress a{c.chip, c.address + i};
    NandStatus s = NandStatus::kOk;
    if (c.op == Operation::kReadRaw) {
      s = nand_.Read(a, data.subspan(std::size_t{i} * bytes, bytes), ReadView::kRaw);
      work.read_bytes += bytes;
    } else if (c.op == Operation::kProgramRaw) {
      s = nand_.Program(a, data.subspan(std::size_t{i} * bytes, bytes));
      work.programmed_bytes += bytes;
      // Noted before the status is examined, so that even a failed operation makes the next
      // LocateIir search again and not trust an old position.
      NoteFlashChange(a);
    } else {
      s = nand_.Erase(a);
      ++work.erased_blocks;
      NoteFlashChange(a);
    }
    if (s == NandStatus::kEraseFailed) return Check(kSenseMediumError, kAscEraseFailure);
    if (s != NandStatus::kOk)
      return Check(kSenseMediumError,
                   c.op == Operation::kReadRaw ? kAscUnrecoveredRead : kAscWriteError);
  }
  return Good(data.size());
}

CommandResult CSimController::Hidden(const DecodedCommand& c, std::span<std::uint8_t> data,
                                     DeviceWork& work) {
  const std::uint64_t end = std::uint64_t{c.address} + c.count;
  if (end > hidden_.Sectors()) return Check(kSenseIllegalRequest, kAscLbaOutOfRange);
  if (c.op == Operation::kWriteHidden) {
    if (state_->WriteProtect().load()) return Check(kSenseDataProtect, kAscWriteProtected);
    if (!hidden_.Write(c.address, data)) return Check(kSenseMediumError, kAscWriteError);
    work.programmed_bytes = data.size();
    return Good(data.size());
  }
  if (!hidden_.Read(c.address, data)) return Check(kSenseMediumError, kAscUnrecoveredRead);
  // Sector 0 is the information block: the start of the IIR block.
  if (c.address == 0 && c.count > 0) {
    // The start of the IIR block is laid over what the hidden file holds for sector 0. Data
    // written to that sector goes to the file, and reads show it only while no IIR can be read.
    std::array<std::uint8_t, 512> info{};
    if (ReadIirBytes(info)) std::memcpy(data.data(), info.data(), info.size());
  }
  work.read_bytes = data.size();
  return Good(data.size());
}

CommandResult CSimController::WriteIir(std::span<std::uint8_t> data, DeviceWork& work) {
  if (state_->WriteProtect().load()) return Check(kSenseDataProtect, kAscWriteProtected);
  const auto where = LocateIir();
  if (!where) return Check(kSenseMediumError, kAscUnrecoveredRead);
  // Flash is erased by whole blocks, so the full block is read first, its first kIirSize bytes are
  // replaced and everything is programmed back; bytes behind the IIR survive. The read must
  // precede the erase. As the block has to be located first, this command replaces an IIR but
  // cannot create one on a disk without it.
  std::vector<std::uint8_t> block(nand_.BlockBytes());
  if (nand_.Read(*where, block, ReadView::kCorrected) != NandStatus::kOk)
    return Check(kSenseMediumError, kAscUnrecoveredRead);
  std::memcpy(block.data(), data.data(), kIirSize);
  const NandStatus erased = nand_.Erase(*where);
  // One note covers the erase and the program, as no search can come between them while Execute
  // holds the mutex.
  NoteFlashChange(*where);
  if (erased != NandStatus::kOk) return Check(kSenseMediumError, kAscEraseFailure);
  if (nand_.Program(*where, block) != NandStatus::kOk) return Check(kSenseMediumError, kAscWriteError);
  work.read_bytes = work.programmed_bytes = block.size();
  work.erased_blocks = 1;
  return Good(kIirSize);
}

void CSimController::FillDeviceInfo(std::span<std::uint8_t> r) const {
  namespace info = kestrel::device_info;
  // Clears the record first, so any byte not filled in below reads as zero.
  std::fill(r.begin(), r.end(), 0);
  std::string id;
  PadFirmwareId(d_.ident, id);
  std::memcpy(&r[info::kFirmwareId], id.data(), kFirmwareIdLength);
  // Unlike the flash identifier command, this does not look at the flash state: the described
  // identifier is reported even after configuration.
  const auto& flash_id = d_.flash_id ? *d_.flash_id : kConfiguredFlashReply;
  std::memcpy(&r[info::kFlashId], flash_id.data(), kFlashIdSize);
  StoreLe32(&r[info::kFlashType], d_.flash_type);
  StoreLe32(&r[info::kZoneBlocks], d_.zone_blocks);
  StoreLe32(&r[info::kUsableBlocks], usable_blocks_);
  // For example, a block of 262144 bytes with pages of 4096 bytes has 64 pages.
  StoreLe32(&r[info::kPagesPerBlock], d_.BlockBytes() / d_.figures.page_bytes);
  StoreLe32(&r[info::kPageSize], d_.figures.page_bytes);
  StoreLe32(&r[info::kFlashCount], d_.chips);
  StoreLe32(&r[info::kBlocksPerChip], d_.blocks);
  StoreLe32(&r[info::kBlockSectors], d_.block_sectors);
  StoreLe32(&r[info::kVersion], info::kRecordVersion);
}

// Only the blocks LocateIir searches matter: the first kIirSearchBlocks of chip 0. Changes
// elsewhere leave the remembered position valid. If the search range is ever widened, this test
// has to follow.
void CSimController::NoteFlashChange(BlockAddress a) {
  if (a.chip == 0 && a.block < kIirSearchBlocks) state_->IirGeneration().fetch_add(1);
}

std::optional<BlockAddress> CSimController::LocateIir() {
  const std::uint64_t generation = state_->IirGeneration().load();
  // The remembered answer can also be "no IIR", so a disk without one is not searched again at
  // every command. A factory reload sets iir_generation_ to ~0, which does not match the counter
  // and forces a fresh search.
  if (generation == iir_generation_) return iir_;
  iir_.reset();
  const std::uint32_t last = std::min(kIirSearchBlocks, d_.blocks);
  for (std::uint32_t b = 0; b < last; ++b) {
    // Erased blocks are passed over without a read, and one that cannot be read is skipped and
    // does not end the search. The first block with the signature wins.
    if (state_->IsErased(b)) continue;
    std::array<std::uint8_t, 4> head{};
    if (nand_.Peek({0, b}, head) != NandStatus::kOk) continue;
    if (std::memcmp(head.data(), kIirSignature, sizeof kIirSignature) == 0) {
      iir_ = BlockAddress{0, b};
      break;
    }
  }
  iir_generation_ = generation;
  return iir_;
}

// Fills `out` from the start of the IIR block. Callers choose the length: 512 bytes for the
// information block and the size table, kIirSize for the whole IIR.
bool CSimController::ReadIirBytes(std::span<std::uint8_t> out) {
  const auto where = LocateIir();
  return where && nand_.Peek(*where, out) == NandStatus::kOk;
}

std::uint64_t CSimController::AreaSectors(std::uint8_t mode) {
  std::array<std::uint8_t, 512> table{};
  const bool have = ReadIirBytes(table);
  // Capped at 32 bits because the capacity reply narrows the count: 0x100000010 sectors would
  // otherwise be reported as 0x10.
  return std::min<std::uint64_t>(AreaSectorsFor(d_, mode, have ? table.data() : nullptr),
                                 0xFFFFFFFFull);
}

bool CSimController::Export(ExportArea area, const fs::path& file, std::string& error) {
  // Keeps commands of this controller out during the copy, so the exported file does not mix old
  // and new sectors.
  std::lock_guard lock(mutex_);
  switch (area) {
    case ExportArea::kDisk:
      // Copies the stored file up to the size the area presents, so wrapped and dropped sectors
      // appear as stored, not as the cache would answer them.
      return CopySparse(disk_.Descriptor(), AreaSectors(kModeDisk) * 512, file, error);
    case ExportArea::kCdRom:
      return CopySparse(cdrom_.Descriptor(), AreaSectors(kModeCdRom) * 512, file, error);
    case ExportArea::kHidden: {
      if (!CopySparse(hidden_.Descriptor(), hidden_.Sectors() * 512, file, error)) return false;
      std::array<std::uint8_t, 512> info{};
      if (!ReadIirBytes(info)) return true;
      // Opened for reading and writing so the copy is not truncated; only sector 0 is replaced, to
      // match what Hidden returns. Without an IIR the plain copy is already the result.
      std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
      out.write(reinterpret_cast<const char*>(info.data()), info.size());
      if (!out.flush()) error = "cannot write " + file.string();
      return static_cast<bool>(out);
    }
    case ExportArea::kIir: {
      std::array<std::uint8_t, kIirSize> iir{};
      if (!ReadIirBytes(iir)) {
        error = "disk " + std::to_string(d_.number) + " has no IIR block";
        return false;
      }
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(iir.data()), iir.size());
      if (!out.flush()) error = "cannot write " + file.string();
      return static_cast<bool>(out);
    }
  }
  return false;
}

}  // namespace kestrel::sim
