// The device library's operations: each one encodes its command blocks, carries them over
// the handle's channel and decodes the answer.
#include "kestrel/kestrel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kestrel/backend_holder.h"
#include "kestrel/byte_order.h"
#include "kestrel/command_codec.h"
#include "kestrel/device_info_record.h"
#include "kestrel/device_problem.h"
#include "kestrel/kestrel_device.h"
#include "kestrel/open_channels.h"

using namespace kestrel;

namespace {

// A null handle or one without a channel fails here, so callers that only send through this
// function need no check of their own.
bool Send(DeviceHandle h, const CommandBlock& block, DataDirection direction,
          std::span<std::uint8_t> data) {
  return h && h->channel && h->channel->Carry(block, direction, data).Good();
}

bool SendNoData(DeviceHandle h, const CommandBlock& block) {
  return Send(h, block, DataDirection::kNone, {});
}

// Moves `count` units of `unit` bytes, at most `per_command` per block.
template <typename Encode>
bool Chunked(DeviceHandle h, std::uint32_t first, std::uint32_t count, std::uint32_t unit,
             std::uint32_t per_command, std::uint8_t* buffer, DataDirection direction,
             Encode encode) {
  // The loop advances by what each command moved: 300 units at 128 per command go as 128, 128 and
  // 44. A count of 0 sends nothing and succeeds. A failure stops at once, and the portions already
  // carried stay carried.
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t n = std::min(per_command, count - done);
    // The offset is computed in size_t because the product of two 32-bit values could wrap on a
    // large transfer.
    const std::span<std::uint8_t> data(buffer + std::size_t{done} * unit, std::size_t{n} * unit);
    // The encoders take a 16-bit count, so `per_command` must fit in 16 bits, and it must not be 0
    // or the loop would never advance.
    if (!Send(h, encode(first + done, static_cast<std::uint16_t>(n)), direction, data)) return false;
    done += n;
  }
  return true;
}

// The record must have room for kDeviceInfoSize bytes; a null pointer has to be caught by the
// caller.
bool ReadInfo(DeviceHandle h, std::uint8_t* record) {
  return Send(h, EncodeVendor(kOpLibrary, kSubDeviceInfo), DataDirection::kToHost,
              {record, kDeviceInfoSize});
}

// A handle whose block size is 0 is refused, since transfers could not be sized. The last test
// keeps block + count within a signed 32-bit value: block 2147483647 with count 1 fails, with
// count 0 it passes. It is written as a subtraction so that the test itself cannot overflow.
bool ValidRaw(DeviceHandle h, std::int32_t chip, std::int32_t block, std::int32_t count) {
  return h && h->block_bytes > 0 && chip >= 0 && chip <= 255 && block >= 0 && count >= 0 &&
         count <= INT32_MAX - block;
}

}  // namespace

namespace {
// The devices the calling thread's last DiskInit left alone because another station holds
// them.
thread_local std::vector<std::string> held_elsewhere;

// Copies a text with its NUL into the caller's buffer; 0 when it does not fit.
int32_t CopyText(const std::string& text, char* out, int32_t size) {
  // The NUL needs room too: a text of 9 characters needs a size of 10. When it does not fit, the
  // buffer is left untouched instead of receiving a cut text.
  if (!out || size <= 0 || text.size() + 1 > static_cast<std::size_t>(size)) return 0;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}
}  // namespace

extern "C" {

// Fills `handles` with up to `capacity` opened devices. The result is 1 even when none was found,
// so callers must look at `count`; 0 means bad arguments or no backend. A device that fails along
// the way is skipped and does not end the search.
int32_t DiskInit(DeviceHandle* handles, int32_t capacity, int32_t* count, const char* firmware_id) {
  // Cleared before any check, so that a call that fails early does not leave the names of an
  // earlier one for KestrelHeldDevices.
  held_elsewhere.clear();
  if (count) *count = 0;
  if (!handles || !count || capacity < 0) return 0;
  // Every open names an identifier: without one, the supported firmware's. A device that does
  // not carry it is never opened, so no command ever reaches another disk of the machine.
  std::string wanted;
  // Looking one character past the permitted length is enough to recognize a text that is too
  // long, without scanning on through a buffer that has no NUL.
  const std::string_view asked =
      firmware_id ? std::string_view(firmware_id, strnlen(firmware_id, kFirmwareIdLength + 1))
                  : kSupportedFirmwareId;
  if (!PadFirmwareId(asked, wanted)) return 1;  // longer than any identifier: nothing matches
  auto backend = CBackendHolder::Instance().Current();
  if (!backend) return 0;
  int32_t opened = 0;
  for (const auto& id : backend->Enumerate(wanted)) {
    // Devices beyond the capacity are not opened, and so not noted as held elsewhere either.
    if (opened >= capacity) break;
    // Until the release below, the unique_ptr owns the device, so each `continue` destroys it
    // together with its hold on the channel.
    auto device = std::make_unique<KestrelDevice>();
    OpenRefusal refusal;
    device->channel = OpenSharedChannel(*backend, id, wanted, refusal);
    if (!device->channel) {
      std::string held_id;
      // The reported identifier is padded before the comparison because `wanted` is padded as
      // well. A held device with another identifier goes unmentioned.
      if (refusal.held_elsewhere && PadFirmwareId(refusal.firmware_id, held_id) && held_id == wanted)
        held_elsewhere.push_back(refusal.name);
      continue;
    }
    // What describes the device said it carries the identifier; the device itself must too.
    std::array<std::uint8_t, kInquiryDataSize> inquiry{};
    if (!Send(device.get(), EncodeInquiry(), DataDirection::kToHost, inquiry)) continue;
    if (DecodeFirmwareId(inquiry) != wanted) continue;
    std::array<std::uint8_t, kDeviceInfoSize> info{};
    if (!ReadInfo(device.get(), info.data())) continue;
    // The record gives the block size in sectors: 256 sectors of 512 bytes make 131072 bytes. Raw
    // reads, writes and erases depend on this value, and ValidRaw refuses them when it is 0.
    device->block_bytes = LoadLe32(&info[device_info::kBlockSectors]) * kSectorSize;
    device->name = device->channel->Name();
    device->node = device->channel->Node();
    // Ownership passes to the caller here, who gives it back through DiskExit.
    handles[opened++] = device.release();
  }
  *count = opened;
  return 1;
}

// Entries are set to null after deletion, so a second call on the same array does nothing. Null
// entries are harmless, but the same handle must not stand in the array twice.
int32_t DiskExit(DeviceHandle* handles, int32_t count) {
  if (!handles || count < 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    delete handles[i];
    handles[i] = nullptr;
  }
  return 1;
}

// The three unnamed arguments are ignored. A failed command gives 0, the same as a reply of zero
// chips.
int32_t GetFlashNum(DeviceHandle handle, int32_t, int32_t, int32_t) {
  std::array<std::uint8_t, kFlashCountSize> reply{};
  if (!Send(handle, EncodeVendor(kOpLibrary, kSubFlashCount), DataDirection::kToHost, reply))
    return 0;
  return static_cast<int32_t>(LoadLe32(reply.data()));
}

int32_t GetDeviceInfo(DeviceHandle handle, uint8_t* record) {
  return record && ReadInfo(handle, record) ? 1 : 0;
}

// Either output may be null, and neither is written when the command fails.
int32_t GetFlasType(DeviceHandle handle, int32_t* type, int32_t* value) {
  std::array<std::uint8_t, kFlashTypeSize> reply{};
  if (!Send(handle, EncodeVendor(kOpLibrary, kSubFlashType), DataDirection::kToHost, reply))
    return 0;
  if (type) *type = static_cast<int32_t>(LoadLe32(&reply[0]));
  // A zero in the second field leaves `value` as the caller set it, so a default placed there
  // beforehand survives.
  if (const auto needed = LoadLe32(&reply[4]); needed != 0 && value)
    *value = static_cast<int32_t>(needed);
  return 1;
}

// There are three outcomes: 1 for protected, 0 for writable, and KESTREL_STATUS_NO_ANSWER when the
// command failed. A caller must compare with 1 instead of testing for nonzero.
int32_t GetWriteProtectState(DeviceHandle handle) {
  std::array<std::uint8_t, kModeSenseSize> reply{};
  if (!Send(handle, EncodeModeSense(), DataDirection::kToHost, reply)) return KESTREL_STATUS_NO_ANSWER;
  return DecodeWriteProtected(reply) ? 1 : 0;
}

int32_t TestUnitrdy(DeviceHandle handle) { return SendNoData(handle, EncodeTestUnitReady()) ? 1 : 0; }

// Carries a block supplied by the caller as it is. `status` starts as no answer and takes the
// device's status only if the command was delivered, so a result of 0 can be told apart: refused
// by the device, or never answered.
int32_t KX_DeviceIO(DeviceHandle handle, const uint8_t* block, int32_t block_length,
                    int32_t length, uint8_t* buffer, int32_t direction, int32_t* status) {
  if (status) *status = KESTREL_STATUS_NO_ANSWER;
  CommandBlock cdb;
  // A length of 0 may come with a null buffer, but one of the two directions is still required.
  // The sign checks come before the casts to size_t, which would turn a negative length into a
  // huge one.
  if (!handle || !block || block_length <= 0 || length < 0 || (length > 0 && !buffer) ||
      (direction != KESTREL_DIR_TO_HOST && direction != KESTREL_DIR_TO_DEVICE) ||
      !MakeCommandBlock({block, static_cast<std::size_t>(block_length)}, cdb))
    return 0;
  const auto dir = direction == KESTREL_DIR_TO_HOST ? DataDirection::kToHost : DataDirection::kToDevice;
  const auto r = handle->channel->Carry(cdb, dir, {buffer, static_cast<std::size_t>(length)});
  if (status && r.delivered) *status = r.status;
  return r.Good() ? 1 : 0;
}

// Sends one erase command per block. The first failure ends the loop, with the blocks before it
// already erased and no report of how many there were.
int32_t EraseFlash(DeviceHandle handle, int32_t chip, int32_t block, int32_t count) {
  if (!ValidRaw(handle, chip, block, count)) return 0;
  for (int32_t i = 0; i < count; ++i)
    if (!SendNoData(handle, EncodeRaw(kSubEraseRaw, static_cast<std::uint32_t>(chip),
                                      static_cast<std::uint32_t>(block + i), 1)))
      return 0;
  return 1;
}

// The buffer must hold `count` times the handle's block size. After a failure its first part may
// already contain data from earlier commands.
int32_t ReadBlock(DeviceHandle handle, int32_t block, int32_t count, uint8_t* buffer, int32_t chip) {
  if (!ValidRaw(handle, chip, block, count) || (count > 0 && !buffer)) return 0;
  const auto c = static_cast<std::uint32_t>(chip);
  return Chunked(handle, static_cast<std::uint32_t>(block), static_cast<std::uint32_t>(count),
                 handle->block_bytes, kMaxBlocksPerCommand, buffer, DataDirection::kToHost,
                 [c](std::uint32_t b, std::uint16_t n) { return EncodeRaw(kSubReadRaw, c, b, n); })
             ? 1 : 0;
}

// Only program commands are sent; erasing is a separate call to EraseFlash. A failure midway
// leaves the earlier blocks programmed.
int32_t WriteBlock(DeviceHandle handle, int32_t block, int32_t count, const uint8_t* buffer,
                   int32_t chip) {
  if (!ValidRaw(handle, chip, block, count) || (count > 0 && !buffer)) return 0;
  const auto c = static_cast<std::uint32_t>(chip);
  // The data phase only reads from the buffer.
  return Chunked(handle, static_cast<std::uint32_t>(block), static_cast<std::uint32_t>(count),
                 handle->block_bytes, kMaxBlocksPerCommand, const_cast<uint8_t*>(buffer),
                 DataDirection::kToDevice,
                 [c](std::uint32_t b, std::uint16_t n) { return EncodeRaw(kSubProgramRaw, c, b, n); })
             ? 1 : 0;
}

// Programs the whole range first and then compares it block by block, so the check needs memory
// for a single block, however large the range. A result of 0 does not tell a failed command from a
// mismatch.
int32_t WriteBlockCheck(DeviceHandle handle, int32_t block, int32_t count, const uint8_t* buffer,
                        int32_t chip) {
  if (!WriteBlock(handle, block, count, buffer, chip)) return 0;
  // The handle can be used without a check here because WriteBlock has already refused a null one.
  std::vector<std::uint8_t> back(handle->block_bytes);
  for (int32_t i = 0; i < count; ++i) {
    if (!ReadBlock(handle, block + i, 1, back.data(), chip)) return 0;
    if (std::memcmp(back.data(), buffer + std::size_t(i) * handle->block_bytes, back.size()) != 0)
      return 0;
  }
  return 1;
}

// The area selects the command set, while the splitting into commands is the same for both. An
// unknown area leaves `ok` false and sends nothing, even for a count of 0, which succeeds in the
// two known areas.
int32_t ReadDisk(DeviceHandle handle, int32_t sector, int32_t count, uint8_t* buffer, int32_t area) {
  if (!handle || sector < 0 || count < 0 || (count > 0 && !buffer)) return 0;
  const auto first = static_cast<std::uint32_t>(sector), n = static_cast<std::uint32_t>(count);
  bool ok = false;
  if (area == KESTREL_AREA_DISK)
    ok = Chunked(handle, first, n, kSectorSize, kMaxSectorsPerCommand, buffer, DataDirection::kToHost,
                 [](std::uint32_t s, std::uint16_t k) { return EncodeRead(s, k); });
  else if (area == KESTREL_AREA_HIDDEN)
    ok = Chunked(handle, first, n, kSectorSize, kMaxSectorsPerCommand, buffer, DataDirection::kToHost,
                 [](std::uint32_t s, std::uint16_t k) { return EncodeHidden(kSubReadHidden, s, k); });
  return ok ? 1 : 0;
}

// Takes the same arguments and limits as ReadDisk. Since the range goes out in several commands, a
// result of 0 can leave its first sectors written.
int32_t WriteDisk(DeviceHandle handle, int32_t sector, int32_t count, const uint8_t* buffer,
                  int32_t area) {
  if (!handle || sector < 0 || count < 0 || (count > 0 && !buffer)) return 0;
  const auto first = static_cast<std::uint32_t>(sector), n = static_cast<std::uint32_t>(count);
  auto* data = const_cast<uint8_t*>(buffer);  // the data phase only reads from it
  bool ok = false;
  if (area == KESTREL_AREA_DISK)
    ok = Chunked(handle, first, n, kSectorSize, kMaxSectorsPerCommand, data, DataDirection::kToDevice,
                 [](std::uint32_t s, std::uint16_t k) { return EncodeWrite(s, k); });
  else if (area == KESTREL_AREA_HIDDEN)
    ok = Chunked(handle, first, n, kSectorSize, kMaxSectorsPerCommand, data, DataDirection::kToDevice,
                 [](std::uint32_t s, std::uint16_t k) { return EncodeHidden(kSubWriteHidden, s, k); });
  return ok ? 1 : 0;
}

int32_t ReadLogicCapacoty(DeviceHandle handle, uint32_t* sectors, uint32_t* second) {
  std::array<std::uint8_t, kReadCapacitySize> reply{};
  // The pointer is tested first, so no command goes out when there is nowhere to put the answer.
  // `second` is optional, and both stay untouched on failure.
  if (!sectors || !Send(handle, EncodeReadCapacity(), DataDirection::kToHost, reply)) return 0;
  std::uint32_t count = 0, size = 0;
  DecodeCapacityData(reply, count, size);
  *sectors = count;
  if (second) *second = size;
  return 1;
}

// Only the full length with flags 0 is accepted, because the transfer below has a fixed size and
// would run past a shorter buffer.
int32_t ReadIIR(DeviceHandle handle, uint8_t* buffer, int32_t length, int32_t flags) {
  if (!buffer || length != KESTREL_IIR_SIZE || flags != 0) return 0;
  return Send(handle, EncodeVendor(kOpLibrary, kSubReadIir), DataDirection::kToHost, {buffer, kIirSize})
             ? 1 : 0;
}

// Has the same length and flags rule as ReadIIR; here a shorter buffer would be read past its end
// and sent to the device.
int32_t WriteIIR(DeviceHandle handle, const uint8_t* buffer, int32_t length, int32_t flags) {
  if (!buffer || length != KESTREL_IIR_SIZE || flags != 0) return 0;
  return Send(handle, EncodeVendor(kOpLibrary, kSubWriteIir), DataDirection::kToDevice,
              {const_cast<uint8_t*>(buffer), kIirSize})
             ? 1 : 0;
}

int32_t KestrelSetNotify(KestrelNotify callback, void* context) {
  // Null is passed on as an empty function, which stops the reports. Wrapped in the lambda below
  // it would look like a real callback and be called.
  if (!callback) return CBackendHolder::Instance().SetNotify(nullptr) ? 1 : 0;
  // The lambda keeps the bare context pointer, so what it points to must live for as long as this
  // callback is registered. The call arrives on a thread of the backend, not on the one that
  // registered it.
  return CBackendHolder::Instance().SetNotify(
             [callback, context](bool arrived) { callback(context, arrived ? 1 : 0); })
             ? 1 : 0;
}

int32_t KestrelDeviceName(DeviceHandle handle, char* name, int32_t size) {
  return handle ? CopyText(handle->name, name, size) : 0;
}

int32_t KestrelDeviceNode(DeviceHandle handle, char* node, int32_t size) {
  return handle ? CopyText(handle->node, node, size) : 0;
}

// Compares the channels, not the handles: two handles that share one channel are the same device.
// Handles without a channel never match, not even with themselves.
int32_t KestrelSameDevice(DeviceHandle a, DeviceHandle b) {
  return a && b && a->channel && a->channel == b->channel ? 1 : 0;
}

int32_t KestrelDevicePlugged(DeviceHandle handle) {
  return handle && handle->channel && handle->channel->Current() ? 1 : 0;
}

// The list is kept per thread, so this must be called on the thread that called DiskInit. Each
// name ends in a newline: "A" and "B" give four characters and need a size of 5. If the list does
// not fit, the buffer gets an empty text, but the returned count is still the full one.
int32_t KestrelHeldDevices(char* names, int32_t size) {
  std::string all;
  for (const std::string& name : held_elsewhere) all += name + '\n';
  if (names && size > 0 && !CopyText(all, names, size)) names[0] = '\0';
  return static_cast<int32_t>(held_elsewhere.size());
}

// KestrelTakeProblemRecord casts the kind straight to the public number, so a value changed on one
// side alone has to stop the build.
static_assert(static_cast<int32_t>(kestrel::DeviceProblemKind::kOpenRefused) == KESTREL_PROBLEM_OPEN_REFUSED &&
              static_cast<int32_t>(kestrel::DeviceProblemKind::kRawIoRefused) == KESTREL_PROBLEM_RAW_IO_REFUSED &&
              static_cast<int32_t>(kestrel::DeviceProblemKind::kForeignFirmware) == KESTREL_PROBLEM_FOREIGN_FIRMWARE &&
              static_cast<int32_t>(kestrel::DeviceProblemKind::kTransferTooLarge) == KESTREL_PROBLEM_TRANSFER_TOO_LARGE &&
              static_cast<int32_t>(kestrel::DeviceProblemKind::kNoBackend) == KESTREL_PROBLEM_NO_BACKEND &&
              static_cast<int32_t>(kestrel::DeviceProblemKind::kSettingsFile) == KESTREL_PROBLEM_SETTINGS_FILE);

int32_t KestrelTakeProblemRecord(KestrelProblem* out) {
  if (!out) return 0;
  // Taking the problem removes it from the slot that KestrelTakeProblem reads as well, so
  // whichever of the two is called first gets it.
  auto problem = kestrel::TakeDeviceProblemRecord();
  if (!problem) return 0;
  *out = KestrelProblem{};
  out->kind = static_cast<int32_t>(problem->kind);
  out->value = problem->value;
  out->limit = problem->limit;
  // Longer texts are cut to leave room for the NUL: a field of 8 bytes keeps 7 characters.
  auto cut = [](const std::string& text, char* field, std::size_t size) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
  };
  cut(problem->node, out->node, sizeof out->node);
  cut(problem->disk, out->disk, sizeof out->disk);
  cut(problem->text, out->text, sizeof out->text);
  return 1;
}

int32_t KestrelTakeProblem(char* text, int32_t size) {
  if (!text || size <= 0) return 0;
  auto problem = kestrel::TakeDeviceProblem();
  if (!problem) return 0;
  // The problem has already left the slot, and CopyText refuses what does not fit, so without this
  // cut a long message would be lost. With a size of 10, a text of 30 characters is cut to 9 and
  // its NUL.
  if (problem->size() + 1 > static_cast<std::size_t>(size)) problem->resize(size - 1);
  return CopyText(*problem, text, size);
}

}  // extern "C"
