// Kestrel: the device I/O library of the QM7140 station.
//
// Opens the disks that carry a given firmware identifier, moves raw flash blocks and logical
// sectors, and carries 12-byte vendor command blocks to the controller. Every operation travels
// as a SCSI command block with its data phase over a backend (the simulator or Linux SG_IO);
// see kestrel/command_blocks.h for the blocks.
//
// Conventions: calls are synchronous and thread-safe per handle (different handles may be used
// from different threads at once); integers are 32-bit; a non-zero result means success.
// A DeviceHandle is opaque and stays valid until DiskExit closes it.
#pragma once

#include <cstdint>

extern "C" {

typedef struct KestrelDevice* DeviceHandle;

// Size of the device information record filled by GetDeviceInfo.
#define KESTREL_DEVICE_INFO_SIZE 232
// Offsets of the fields the station uses in the device information record (little-endian).
#define KESTREL_INFO_FLASH_COUNT 52
#define KESTREL_INFO_BLOCKS_PER_CHIP 56
#define KESTREL_INFO_BLOCK_SECTORS 60
// Bytes moved by ReadIIR and WriteIIR: the IIR table and the encryption data behind it.
#define KESTREL_IIR_SIZE 1536
// Areas of ReadDisk and WriteDisk.
#define KESTREL_AREA_HIDDEN 0
#define KESTREL_AREA_DISK 0xFF
// Directions of KX_DeviceIO.
#define KESTREL_DIR_TO_DEVICE 0
#define KESTREL_DIR_TO_HOST 1
// Status KX_DeviceIO reports when the device gave no answer at all (gone or stopped).
#define KESTREL_STATUS_NO_ANSWER (-1)
// Logical sector size of every area.
#define KESTREL_SECTOR_SIZE 512

// Opens the devices whose firmware identifier (the 24 characters of INQUIRY's vendor and
// product fields) equals `firmware_id` as a whole, or the supported firmware's identifier
// "QM7140SECRAUTO  RuzUD202" when it is null; fills up to `capacity` handles and sets *count.
// Non-zero when the call itself worked. A device that does not carry the identifier is never
// opened: it gets no command at all, and no message names it (the backend judges it from
// what describes it without opening it).
// A device is held for this process while any handle to it is open: another process's
// DiskInit leaves it alone, never sending it a command (see KestrelHeldDevices). A device
// this process has open already gets a new handle to the same open device (see
// KestrelSameDevice), unless it has been pulled since: then the device now at its place is
// opened afresh.
int32_t DiskInit(DeviceHandle* handles, int32_t capacity, int32_t* count, const char* firmware_id);
// Closes every non-null handle of the array.
int32_t DiskExit(DeviceHandle* handles, int32_t count);
// Prepares the device's flash information; called after opening, before GetDeviceInfo.
// Returns the number of flash chips (0 when the device does not answer).
int32_t GetFlashNum(DeviceHandle handle, int32_t a, int32_t b, int32_t c);
// Fills the 232-byte record: flash chips at 52, blocks per chip at 56, block size in
// 512-byte sectors at 60.
int32_t GetDeviceInfo(DeviceHandle handle, uint8_t* record);
// The flash type code into *type; *value in: a bit-error tolerance, out: the tolerance the
// flash needs (may be left unchanged).
int32_t GetFlasType(DeviceHandle handle, int32_t* type, int32_t* value);
// 1 when the device is write-protected, 0 when not, KESTREL_STATUS_NO_ANSWER when it does
// not answer (gone or stopped).
int32_t GetWriteProtectState(DeviceHandle handle);
// Non-zero when the device answers.
int32_t TestUnitrdy(DeviceHandle handle);
// Carries a 12-byte vendor command block unchanged, with `length` data bytes in `buffer`,
// to the device (direction 0) or to the host (direction 1; also used when there is no data).
// *status, when given, receives the device's SCSI status byte (0 good, 2 check condition), or
// KESTREL_STATUS_NO_ANSWER. The device refuses, before anything moves, a block it does not
// know, a data phase in the wrong direction, a transfer to the host longer than `length` and
// a transfer to the device of any other length than the block asks for.
int32_t KX_DeviceIO(DeviceHandle handle, const uint8_t* block, int32_t block_length,
                    int32_t length, uint8_t* buffer, int32_t direction, int32_t* status);
// Erases `count` blocks of chip `chip` from `block` on (every byte becomes 0xFF).
int32_t EraseFlash(DeviceHandle handle, int32_t chip, int32_t block, int32_t count);
// Raw block transfers of whole erase blocks (block size in sectors x 512 bytes each).
int32_t ReadBlock(DeviceHandle handle, int32_t block, int32_t count, uint8_t* buffer, int32_t chip);
int32_t WriteBlock(DeviceHandle handle, int32_t block, int32_t count, const uint8_t* buffer,
                   int32_t chip);
// Writes, then reads back and compares; non-zero only when every byte came back.
int32_t WriteBlockCheck(DeviceHandle handle, int32_t block, int32_t count, const uint8_t* buffer,
                        int32_t chip);
// Logical sectors of an area: 0xFF the disk as the host sees it, 0 the hidden area.
int32_t ReadDisk(DeviceHandle handle, int32_t sector, int32_t count, uint8_t* buffer, int32_t area);
int32_t WriteDisk(DeviceHandle handle, int32_t sector, int32_t count, const uint8_t* buffer,
                  int32_t area);
// Size of the host-visible disk in sectors; *second (when given) receives the sector size.
int32_t ReadLogicCapacoty(DeviceHandle handle, uint32_t* sectors, uint32_t* second);
// The first 1536 bytes of the disk's IIR block (length must be 1536, flags 0).
int32_t ReadIIR(DeviceHandle handle, uint8_t* buffer, int32_t length, int32_t flags);
int32_t WriteIIR(DeviceHandle handle, const uint8_t* buffer, int32_t length, int32_t flags);

// Pure helpers.
// 8-bit checksum over `length` bytes: their sum modulo 256.
uint8_t CheckSum(const uint8_t* buffer, int32_t length);
// Compares per 512-byte sector: 0 when no sector has more differing bits than `tolerance`,
// else the largest count of differing bits in one sector.
int32_t ComputeBit(const uint8_t* data, const uint8_t* reference, int32_t length, int32_t tolerance);
// `byte` with bit `bit` set (flag non-zero) or cleared.
uint8_t SetBit(uint8_t byte, int32_t bit, int32_t flag);
// Converts hex digits to bytes, two digits a byte (a lone last digit makes a byte of its own
// value), up to the first character that is not a hex digit; *count receives the bytes
// written, and `out` must hold (strlen(hex) + 1) / 2 bytes. Non-zero when the whole text was
// a non-empty run of hex digits.
int32_t CharToByte(const char* hex, uint8_t* out, int32_t* count);
// Non-zero when the text is a non-empty string of hex digits, optionally after "0x" or "0X".
int32_t CheckHexStr(const char* text);
// Writes a carried resource to a file; module 0 is the program itself, 1 the format library.
int32_t ExpandFileRes(int32_t module, const char* type, int32_t id, const char* file);

// Device arrival and removal notifications. The callback runs on a thread of the library;
// `arrived` is 1 for an arrival, 0 for a removal. Null stops the notifications (and waits for
// a callback in progress, so it must not be called from the callback itself).
typedef void (*KestrelNotify)(void* context, int32_t arrived);
int32_t KestrelSetNotify(KestrelNotify callback, void* context);

// The name by which the operator finds the disk ("sdb", or the simulated disk's name), into
// `name` (at most `size` bytes with the terminating NUL). Non-zero on success.
int32_t KestrelDeviceName(DeviceHandle handle, char* name, int32_t size);

// The device node of the disk ("/dev/sdb"; a simulated disk gives its name), into `node` (at
// most `size` bytes with the terminating NUL). Non-zero on success.
int32_t KestrelDeviceNode(DeviceHandle handle, char* node, int32_t size);

// Non-zero when both handles reach the very same open device: handles that DiskInit gave
// for one device while it stayed plugged. A disk pulled and put in again, or another disk in
// its place, is a different device even under the same name.
int32_t KestrelSameDevice(DeviceHandle a, DeviceHandle b);

// Non-zero while the device the handle reaches is still plugged at its place (it may have
// stopped answering); 0 once it was pulled, also when another device has taken its place.
int32_t KestrelDevicePlugged(DeviceHandle handle);

// The devices that the calling thread's last DiskInit did not open because another process
// holds them (those that match its firmware identifier): their names (as KestrelDeviceName
// gives them), each followed by a newline, into `names` (empty when it does not fit in
// `size` bytes with the NUL). Returns how many there were.
int32_t KestrelHeldDevices(char* names, int32_t size);

// The last device access problem met since the previous call (a node the user may not open,
// with its remedy), into `text` (cut to `size` bytes with the terminating NUL); it is then
// forgotten. Non-zero when there was one.
int32_t KestrelTakeProblem(char* text, int32_t size);

// Kinds of KestrelProblem, for a front end that words the problem in its own language.
#define KESTREL_PROBLEM_OTHER 0               // only the text says
#define KESTREL_PROBLEM_OPEN_REFUSED 1        // node could not be opened; value: the errno
#define KESTREL_PROBLEM_RAW_IO_REFUSED 2      // command block `value` refused: no raw I/O rights
#define KESTREL_PROBLEM_FOREIGN_FIRMWARE 3    // the disk does not know command block `value`
#define KESTREL_PROBLEM_TRANSFER_TOO_LARGE 4  // `value` bytes in one command; adapter moves `limit`
#define KESTREL_PROBLEM_NO_BACKEND 5          // no backend named `node`
#define KESTREL_PROBLEM_SETTINGS_FILE 6       // the library's settings file `node` is unusable

typedef struct KestrelProblem {
  int32_t kind;     // KESTREL_PROBLEM_*
  int64_t value;
  int64_t limit;
  char node[256];   // the device node ("/dev/sg2"), or the backend or file named
  char disk[64];    // the block device's name ("sdb")
  char text[1024];  // the library's own line, as KestrelTakeProblem gives it
} KestrelProblem;

// The same problem as KestrelTakeProblem, with its kind and parts (texts cut to their fields
// with the terminating NUL); it is then forgotten. Non-zero when there was one.
int32_t KestrelTakeProblemRecord(KestrelProblem* problem);

}  // extern "C"
