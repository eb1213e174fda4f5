// The exported operations of the format library on the process's one image state.
#include "fatlib/fatforge.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fatlib/boot_file_set.h"
#include "fatlib/boot_sector.h"
#include "fatlib/fat_table.h"
#include "fatlib/file_bytes.h"
#include "fatlib/image_file.h"
#include "fatlib/image_state.h"
#include "fatlib/little_endian.h"
#include "fatlib/root_directory.h"
#include "platform/regular_file.h"
#include "platform/resource.h"
#include "platform/system.h"
#include "platform/ui_channel.h"

namespace fatforge {

ImageState& Image() {
  // Initialised at compile time: its buffers start as zero pages that no code has to clear,
  // and are touched only as far as an image uses them. Clang cannot evaluate libstdc++'s
  // std::string constructor at compile time, so its builds (the fuzzing build) initialise the
  // state at the first call instead.
#if defined(__clang__)
  static ImageState state;
#else
  static constinit ImageState state;
#endif
  return state;
}

namespace {

constexpr char kFlushError[] = " Function Fulush_MbrPbr_Buf(): write disk image error!";
// Largest boot file taken from the override folder.
constexpr std::size_t kMaxOverrideBytes = 64u << 20;

void LoadTemplate(std::uint32_t id, std::uint8_t* out) {
  std::memset(out, 0, 512);
  auto data = platform::FindResource(platform::ResourceModule::kFatforge, kBootTemplateType, id);
  if (data) std::memcpy(out, data->data(), std::min<std::size_t>(data->size(), 512));
}

// Writes `count` sectors at image sector `sector`. False when there is no file or the
// write did not complete.
bool WriteImageSectors(std::uint32_t sector, std::uint32_t count, const std::uint8_t* data) {
  ImageState& s = Image();
  if (s.imageFile == kInvalidHandle) return false;
  return WriteAll(s.imageFile, data, std::size_t{count} * kSectorSize,
                  std::uint64_t{sector} * kSectorSize);
}

bool FlushMbrPbr() {
  ImageState& s = Image();
  bool ok = true;
  if (!IsUnpartitioned(s.diskType)) {
    if (!WriteImageSectors(0, 1, s.mbrSector)) {
      platform::DebugOutput(kFlushError);
      ok = false;
    }
  }
  if (!WriteImageSectors(s.bootSectorLba, 1, s.bootSector)) {
    platform::DebugOutput(kFlushError);
    ok = false;
  }
  return ok;
}

bool Built() {
  ImagePhase p = Image().phase;
  return p == ImagePhase::kBuilt || p == ImagePhase::kFlushed;
}

FatType CurrentType() { return static_cast<FatType>(Image().fatType); }

// Clears what the last image left in the FAT buffer (only its used part: the rest is zero and
// need not be touched).
void ResetFatBuffer() {
  ImageState& s = Image();
  std::memset(s.fatBuffer, 0, s.fatBytesUsed);
  s.fatBytesUsed = 0;
}

void NoteRootEntry(int slot) {
  ImageState& s = Image();
  s.rootBytesUsed = std::max(s.rootBytesUsed, std::size_t(slot + 1) * dirent::kEntrySize);
}

std::uint32_t SectorsFor(std::size_t bytes) {
  return static_cast<std::uint32_t>((bytes + kSectorSize - 1) / kSectorSize);
}

std::uint32_t CountUsedClusters() {
  ImageState& s = Image();
  FatType type = CurrentType();
  std::uint32_t limit = std::min(s.dataClusters + kFirstCluster,
                                 EntriesInBuffer(type, sizeof s.fatBuffer));
  std::uint32_t used = 0;
  for (std::uint32_t n = kFirstCluster; n < limit; ++n) {
    if (GetFatEntry(type, s.fatBuffer, n) != 0) ++used;
  }
  return used;
}

void ReleaseChain(std::uint32_t first, std::uint32_t count) {
  ImageState& s = Image();
  for (std::uint32_t k = 0; k < count; ++k) SetFatEntry(CurrentType(), s.fatBuffer, first + k, 0);
}

bool PlainFileName(const char* name, std::size_t max) {
  std::size_t len = 0;
  while (len < max && name[len] != '\0') ++len;
  if (len == 0) return false;
  std::string_view v(name, len);
  return v != "." && v != ".." && v.find('/') == std::string_view::npos;
}

// A factory's own (licensed) file of `name` in the folder beside the library, which replaces
// the carried one. kMissing in `refusal` when there is none; any other refusal, and an empty
// file, is said on the debug output: such a file is never silently replaced by the carried one.
std::optional<FileBytes> OverrideBytes(std::string_view name, platform::FileRefusal& refusal) {
  const std::string shown = std::string(kOverrideFolder) + "/" + std::string(name);
  platform::RegularFile own(LibraryDirectory() / kOverrideFolder / name, kMaxOverrideBytes,
                            platform::Links::kRefuse);
  refusal = own.refusal();
  if (refusal == platform::FileRefusal::kMissing) return std::nullopt;
  if (!own.ok()) {
    platform::DebugOutput(shown + ": " + platform::DescribeRefusal(own) + "; not copied");
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  if (!own.ReadAll(bytes)) {
    platform::DebugOutput(shown + ": unreadable; not copied");
    return std::nullopt;
  }
  if (bytes.empty()) {
    platform::DebugOutput(shown + ": empty; not copied");
    return std::nullopt;
  }
  return FileBytes(std::move(bytes));
}

std::optional<FileBytes> FindFileBytes(const _sys_file& file) {
  if (file.resourceType == nullptr) return std::nullopt;
  std::uint32_t id = file.resourceId & 0xFFFF;
  platform::ResourceModule module = platform::ResourceModule::kFatforge;
  if (file.module != nullptr) {
    module = *static_cast<const platform::ResourceModule*>(file.module);
  } else if (strcasecmp(file.resourceType, kBootFileType) == 0 &&
             PlainFileName(file.fileName, sizeof file.fileName) && !LibraryDirectory().empty()) {
    platform::FileRefusal refusal = platform::FileRefusal::kNone;
    auto own = OverrideBytes(std::string_view(file.fileName, strnlen(file.fileName, sizeof file.fileName)),
                             refusal);
    if (own) return own;
    if (refusal != platform::FileRefusal::kMissing) return std::nullopt;
  }
  auto data = platform::FindResource(module, file.resourceType, id);
  if (!data) return std::nullopt;
  return FileBytes(*data);
}

void ReleaseImage() {
  ImageState& s = Image();
  if (s.imageFile != kInvalidHandle) {
    ::close(s.imageFile);
    s.imageFile = kInvalidHandle;
    if (!s.imagePath.empty()) ::unlink(s.imagePath.c_str());
  }
  s.imagePath.clear();
}

_sys_file BootFileRecord(const BootFile& f) {
  _sys_file r{};
  r.module = nullptr;
  r.resourceId = f.resourceId;
  r.resourceType = kBootFileType;
  std::strncpy(r.fileName, f.fileName, sizeof r.fileName - 1);
  r.attributes = BootFileAttributes(f.fileName);
  return r;
}

// Places one file: directory entry, cluster chain and data. The set copiers call this, never
// the export, so that they work on this library's image whatever else the process has loaded.
std::uint32_t PlaceFile(const _sys_file& file) {
  ImageState& s = Image();
  if (!Built()) return 0;
  std::uint8_t name[11];
  MakeShortName(file.fileName, sizeof file.fileName, name);
  if (name[0] == ' ') return 0;
  if (name[0] == 0xE5) name[0] = 0x05;  // 0xE5 would mark the entry deleted
  auto bytes = FindFileBytes(file);
  if (!bytes || bytes->Bytes().empty()) return 0;
  std::span<const std::uint8_t> data = bytes->Bytes();
  if (data.size() > 0xFFFFFFFFu) return 0;

  int slot = FirstFreeEntry(s.rootBuffer, kRootEntries);
  if (slot < 0) return 0;
  std::uint32_t clusterBytes = s.sectorsPerCluster * kSectorSize;
  auto count = static_cast<std::uint32_t>((data.size() + clusterBytes - 1) / clusterBytes);
  std::uint32_t first = AllocateChain(CurrentType(), s.fatBuffer, sizeof s.fatBuffer,
                                      s.dataClusters + kFirstCluster, count);
  if (first == 0) return 0;
  s.fatBytesUsed = std::max(s.fatBytesUsed, FatBytesThrough(CurrentType(), first + count - 1));

  std::uint64_t sector =
      std::uint64_t{s.firstDataSector} + std::uint64_t{first - kFirstCluster} * s.sectorsPerCluster;
  std::uint64_t offset = sector * kSectorSize;
  std::size_t tail = std::size_t{count} * clusterBytes - data.size();
  std::vector<std::uint8_t> zeros(tail, 0);
  bool ok = s.imageFile != kInvalidHandle && WriteAll(s.imageFile, data.data(), data.size(), offset) &&
            (tail == 0 || WriteAll(s.imageFile, zeros.data(), tail, offset + data.size()));
  if (!ok) {
    ReleaseChain(first, count);
    return 0;
  }
  WriteFileEntry(s.rootBuffer + slot * dirent::kEntrySize, name, file.attributes,
                 static_cast<std::uint32_t>(data.size()), first, CurrentStamp());
  NoteRootEntry(slot);
  s.nextCluster = first + count;
  return 1;
}

// Copies the set for the image's sectors per track; 1 when every file was placed. A file that
// cannot be placed is said on the debug output and skipped.
template <typename BeforeFile>
std::uint32_t CopyBootSet(BeforeFile before) {
  std::uint32_t all = 1;
  for (int index : BootSetIndexes(Image().sectorsPerTrack)) {
    const BootFile& f = kBootFiles[index];
    before(index);
    if (index >= kCommonBootFiles) platform::DebugOutput(f.fileName);
    if (PlaceFile(BootFileRecord(f)) == 0) {
      platform::DebugOutput(std::string(f.fileName) + ": not placed in the image");
      all = 0;
    }
  }
  return all;
}

}  // namespace
}  // namespace fatforge

using namespace fatforge;

void Disk_T(std::uint8_t diskType, std::uint8_t sectorsPerTrack, std::uint32_t totalSectors,
            std::uint32_t imageSectors) {
  ImageState& s = Image();
  // An image still held would leak its descriptor and leave its file behind.
  ReleaseImage();
  ResetFatBuffer();
  std::memset(s.rootBuffer, 0, sizeof s.rootBuffer);
  s.rootBytesUsed = 0;
  std::memset(s.mbrSector, 0, sizeof s.mbrSector);
  std::memset(s.bootSector, 0, sizeof s.bootSector);
  s.phase = ImagePhase::kReset;
  s.diskType = diskType;
  s.sectorsPerTrack = sectorsPerTrack;
  s.totalSectors = totalSectors;
  s.imageSectors = imageSectors;
  s.nextCluster = kFirstCluster;
  s.speed = 0;
  s.bootSectorLba = 0;
  s.fatType = 0;
  s.sectorsPerCluster = 0;
  s.fatCount = 0;
  s.rootSectors = 0;
  s.sectorsPerFat = 0;
  s.firstDataSector = 0;
  s.rootDirSector = 0;
  s.dataClusters = 0;
  s.imageLength = 0;
  s.mbr.reset();
  s.pbr.reset();
  LoadTemplate(kMbrTemplateId, s.mbrTemplate);
  LoadTemplate(sectorsPerTrack == 32 ? kBootTemplateAId : kBootTemplateBId, s.bootTemplate);
}

void SetSpeed(std::uint8_t speed) {
  ImageState& s = Image();
  if (s.phase == ImagePhase::kReset || s.phase == ImagePhase::kFailed) s.speed = speed;
}

int CreateDisk() {
  ImageState& s = Image();
  // A second CreateDisk rebuilds the image from fresh buffers in the same file.
  ResetFatBuffer();
  std::memset(s.rootBuffer, 0, sizeof s.rootBuffer);
  s.rootBytesUsed = 0;
  std::memset(s.bootSector, 0, sizeof s.bootSector);
  s.nextCluster = kFirstCluster;
  bool partitioned = !IsUnpartitioned(s.diskType);

  // The whole layout is decided before anything is written, so that a refused volume
  // leaves no file.
  std::uint32_t volumeSectors = s.totalSectors;
  if (partitioned) {
    s.mbr.emplace(s.totalSectors, s.diskType);
    s.mbr->BuildMbr(s.mbrTemplate, s.mbrSector);
    volumeSectors = s.mbr->Partition(0).size;
    s.pbr.emplace(volumeSectors, s.sectorsPerTrack, s.speed);
  } else {
    s.mbr.reset();
    s.pbr.emplace(volumeSectors, s.sectorsPerTrack);
  }
  PbrBuilder& pbr = *s.pbr;
  if (!pbr.Valid()) {
    if (s.imageFile == kInvalidHandle) s.phase = ImagePhase::kFailed;
    return 0;
  }
  bool fat32 = pbr.Type() == FatType::kFat32;
  if (fat32) LoadTemplate(kFat32TemplateId, s.bootTemplate);
  std::memcpy(s.bootSector, s.bootTemplate, sizeof s.bootSector);
  pbr.FillBootSector(s.bootSector, s.speed);
  s.fatBytesUsed = FatBytesThrough(pbr.Type(), pbr.WriteFatStart(s.fatBuffer));

  bool goodTrack = s.sectorsPerTrack == 32 || s.sectorsPerTrack == 63;
  std::uint32_t lba = partitioned ? (goodTrack ? s.sectorsPerTrack : 0) : 0;
  std::uint32_t wanted = s.imageSectors == 0 ? kDefaultImageSectors : s.imageSectors;
  std::uint64_t length = std::max<std::uint64_t>(wanted, std::uint64_t{lba} + pbr.MetadataSectors());
  length = (length + kImageGranuleSectors - 1) / kImageGranuleSectors * kImageGranuleSectors;

  // A file made here is empty already; one kept from an earlier CreateDisk is emptied first.
  // (Emptying a file by truncation makes ext4 write its new data out at the close, which a
  // scratch file that is deleted unread need not wait for.)
  const bool reused = s.imageFile != kInvalidHandle;
  if (!reused) {
    s.imagePath.clear();
    // In the process's own folder, where no one else can take or place a name.
    int error = 0;
    const std::filesystem::path folder = platform::PrivateTempDirectory(&error);
    if (folder.empty()) {
      platform::DebugOutput("image folder under " + platform::TempDirectory().string() +
                            ": " + std::strerror(error));
    } else {
      s.imageFile = CreateImageFile(folder, platform::TickCount(), s.imagePath);
      if (s.imageFile == kInvalidHandle)
        platform::DebugOutput("image file in " + folder.string() + ": " + std::strerror(errno));
    }
    if (s.imageFile == kInvalidHandle) {
      s.phase = ImagePhase::kFailed;
      return 0;
    }
  }
  // Pre-fill: the file reads as zeros up to its length.
  if ((reused && ::ftruncate(s.imageFile, 0) != 0) ||
      ::ftruncate(s.imageFile, static_cast<off_t>(length * kSectorSize)) != 0) {
    ReleaseImage();
    s.phase = ImagePhase::kFailed;
    return 0;
  }
  ::lseek(s.imageFile, 0, SEEK_SET);
  s.imageLength = static_cast<std::uint32_t>(length);
  s.phase = ImagePhase::kOpened;
  if (partitioned && !goodTrack) return 0;
  // The boot sector goes where sectorsPerTrack says, the partition entry points where the
  // layout flags say; a pair that disagrees would give a partition without a boot sector.
  if (partitioned && s.mbr->Partition(0).startLba != lba) return 0;

  s.bootSectorLba = lba;
  s.fatType = pbr.fatType;
  s.sectorsPerCluster = pbr.sectorsPerCluster;
  s.sectorsPerFat = pbr.sectorsPerFat;
  s.fatCount = kFatCount;
  s.rootSectors = kRootSectors;
  s.firstDataSector = lba + pbr.FirstDataSector();
  s.rootDirSector = fat32 ? s.firstDataSector : s.firstDataSector - kRootSectors;
  s.dataClusters = pbr.DataClusterCount();
  if (fat32) s.nextCluster = kFat32RootCluster + Fat32RootClusters(pbr.sectorsPerCluster);
  s.phase = ImagePhase::kBuilt;
  return 1;
}

void SetLable(const char* label, int length) {
  ImageState& s = Image();
  if (!Built()) return;
  int slot = FirstFreeEntry(s.rootBuffer, kRootEntries);
  if (slot < 0) return;
  std::uint8_t* e = s.rootBuffer + slot * dirent::kEntrySize;
  std::uint8_t name[11];
  MakeLabelName(label, length, name);
  std::memset(e, 0, dirent::kEntrySize);
  std::memcpy(e, name, 11);
  e[dirent::kAttributes] = kAttrVolumeLabel;
  NoteRootEntry(slot);
  // The boot sector names the volume as its label entry does; checkers (and Windows'
  // own format) expect both to agree.
  int field = CurrentType() == FatType::kFat32 ? boot::kVolumeLabel32 : boot::kVolumeLabel;
  std::memcpy(s.bootSector + field, name, 11);
  if (s.pbr) std::memcpy(s.pbr->bpb + field, name, 11);
}

std::uint32_t CopySysFile(_sys_file file) { return PlaceFile(file); }

std::uint32_t CopySysFile(FatforgeWindow window, std::uint32_t message) {
  auto send = [&](int first, int second) {
    if (window == nullptr) return;
    platform::UiMessage m;
    m.id = message;
    m.slot = first;
    m.value = second;
    window->Send(std::move(m));
  };
  send(1, 0);
  const std::uint32_t all = CopyBootSet([&](int index) { send(2, index); });
  send(3, 0);
  return all;
}

std::uint32_t CopySysFile(void* context, FatforgeProgress callback) {
  return CopyBootSet([&](int index) {
    if (callback != nullptr) callback(context, index);
  });
}

std::uint32_t FlushImageDisk() {
  ImageState& s = Image();
  if (s.phase == ImagePhase::kFailed) {
    // No image file: both records fail to be written.
    FlushMbrPbr();
    return 0;
  }
  if (s.imageFile == kInvalidHandle) return 0;
  if (!Built()) {
    ::lseek(s.imageFile, 0, SEEK_SET);
    return 0;
  }
  bool ok = FlushMbrPbr();
  FatType type = CurrentType();
  std::uint32_t volume = s.bootSectorLba;
  std::uint32_t fat1 = volume + s.pbr->FirstFatSector();
  // Of the FAT and the root directory only the sectors that hold entries are written: the rest
  // of their regions are still the zeros the file was pre-filled with (CreateDisk empties a
  // file it keeps), and the entries written by an earlier flush are still in the buffers.
  std::uint32_t fatWrite = std::min({s.sectorsPerFat, kFatBufferSectors, SectorsFor(s.fatBytesUsed)});
  std::uint32_t rootWrite = std::min(kRootSectors, SectorsFor(s.rootBytesUsed));
  if (ok && type == FatType::kFat32) {
    std::uint8_t fsinfo[512];
    std::uint32_t used = CountUsedClusters();
    std::uint32_t freeCount = s.dataClusters > used ? s.dataClusters - used : 0;
    BuildFsInfo(fsinfo, freeCount, s.nextCluster);
    ok = WriteImageSectors(volume + kFat32FsInfoSector, 1, fsinfo) &&
         WriteImageSectors(volume + kFat32BackupBootSector, 1, s.bootSector) &&
         WriteImageSectors(volume + kFat32BackupBootSector + 1, 1, fsinfo);
  }
  ok = ok && WriteImageSectors(fat1, fatWrite, s.fatBuffer) &&
       WriteImageSectors(fat1 + s.sectorsPerFat, fatWrite, s.fatBuffer) &&
       WriteImageSectors(s.rootDirSector, rootWrite, s.rootBuffer);
  ::lseek(s.imageFile, 0, SEEK_SET);
  s.phase = ok ? ImagePhase::kFlushed : ImagePhase::kBroken;
  return 0;
}

int GetFilehandle() {
  ImageState& s = Image();
  if (s.phase == ImagePhase::kBroken) return kInvalidHandle;
  return s.imageFile;
}

void Disk_Close() {
  ImageState& s = Image();
  if (s.imageFile == kInvalidHandle && s.imagePath.empty()) return;
  ReleaseImage();
  s.phase = ImagePhase::kReset;
}
