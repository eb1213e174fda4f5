// The last device access problem the library met (a node the user may not open, a command
// the kernel refused for want of rights), kept for the station to show where the operator
// looks. The same text goes to the debug output when it is posted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrel {

// What went wrong, so that a front end can word it in its own language (the values of
// KestrelProblem's kind).
enum class DeviceProblemKind : std::int32_t {
  kOther = 0,             // only the text says
  kOpenRefused = 1,       // `node` of disk `disk` could not be opened; `value`: the errno
  kRawIoRefused = 2,      // the driver refused command block `value` for want of raw I/O rights
  kForeignFirmware = 3,   // the disk does not know the controller's command block `value`
  kTransferTooLarge = 4,  // `value` bytes in one command; the host adapter moves `limit`
  kNoBackend = 5,         // no backend named `node`
  kSettingsFile = 6,      // the library's settings file `node` cannot be used
};

struct DeviceProblem {
  DeviceProblemKind kind = DeviceProblemKind::kOther;
  std::string text;  // the library's own line, as the debug output has it
  std::string node;  // the device node, or the backend or file named
  std::string disk;  // the block device's name ("sdb")
  std::int64_t value = 0;
  std::int64_t limit = 0;
};

// Keeps `problem` as the problem to show, replacing one not yet taken. Thread-safe.
void PostDeviceProblem(DeviceProblem problem);
// A problem only its text describes.
void PostDeviceProblem(const std::string& text);
// The problem posted since the last call, if any; it is then forgotten. Thread-safe.
std::optional<DeviceProblem> TakeDeviceProblemRecord();
// The same, its text only.
std::optional<std::string> TakeDeviceProblem();

// Writes the problem's text to the debug output and posts it, unless a problem with the same
// `key` was reported before in this process (and not forgotten since): one message per
// problem, however often the library meets it. True when it was reported. Thread-safe.
bool ReportOnce(const std::string& key, DeviceProblem problem);
// Forgets `key`: the problem has gone, and a new one deserves a new message.
void ForgetReport(const std::string& key);

}  // namespace kestrel
