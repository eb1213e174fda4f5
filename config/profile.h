// CProfile: the short-lived accessor of the station's settings file.
//
// Each read opens, reads and closes the file on its own, so any number of threads may read
// through their own CProfile at once. Each write reads the file, changes one entry and replaces
// the file atomically (a temporary file in the same folder, written, flushed, renamed over the
// old one): a crash or a full disk never leaves half a file, and a failed write leaves the old
// file whole. The writes of one process take turns. Results follow the station's convention:
// non-zero for success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gbk_text.h"
#include "platform/regular_file.h"

namespace config {

// The settings file's name, in the station's folder.
inline constexpr char kProfileFileName[] = "KVD40RB.INI";
// Buffer sizes of the reads: texts (so at most 999 bytes of a text value), numbers.
inline constexpr int kTextReadSize = 1000;
inline constexpr int kNumberReadSize = 300;
// A settings file larger than this is treated as unreadable (reads give defaults, writes fail).
inline constexpr std::size_t kMaxProfileBytes = platform::kMaxSettingsFileBytes;

// The full path of "KVD40RB.INI" in the station's folder (platform::StationFolder(): beside the
// program in a build tree, /var/lib/qm7140 for an installed one, or $QM7140_HOME). Built once;
// every caller in every thread gets the same text.
const std::string& GetProfilePath();

// What reading the whole settings file found.
enum class ProfileFileState { kPresent, kMissing, kUnreadable };

class CProfile {
 public:
  // Copies the path and makes an existing file writable by its owner (a failure is ignored; a
  // missing file is not created).
  explicit CProfile(std::string path);
  virtual ~CProfile() = default;

  const std::string& path() const { return path_; }

  // Reads the whole file now and keeps it: later reads through this object come from what was
  // read, so a caller that reads many keys reads the file once. A write drops what was kept.
  ProfileFileState KeepContent();
  // The kept file's bytes (null when nothing is kept or the file was not read).
  const std::string* KeptBytes() const;

  // Reads `key` of `section` into `buffer` (set to the empty text first), cut to size - 1 bytes
  // and terminated; a missing key, section or file gives `default_text` (null: the empty text).
  // Returns the number of bytes delivered (0 for an empty value).
  int ReadString(std::string_view section, std::string_view key, const char* default_text,
                 char* buffer, int size) const;
  // The same, returning the text; `size` is the buffer size the read behaves as if it had.
  platform::GbkText ReadString(std::string_view section, std::string_view key,
                               std::string_view default_text = {},
                               int size = kTextReadSize) const;

  // Sets `key` of `section` to `value`, creating the file, section and key as needed.
  // Non-zero on success; 0 when the file cannot be read or replaced, or the value holds a line
  // end (which would change other entries).
  int WriteString(std::string_view section, std::string_view key, std::string_view value) const;

  // Reads the value as a decimal integer: an optional minus sign and the digits up to the first
  // non-digit ("abc" gives 0, "12abc" 12; beyond the 32-bit range the value saturates).
  // Non-empty value: `out` gets it, result 1. Empty or missing: `out` gets `default_value`,
  // result 0.
  int ReadInt(std::string_view section, std::string_view key, std::int32_t default_value,
              std::int32_t& out) const;
  // Writes the value as "%d"; the result of WriteString.
  int WriteInt(std::string_view section, std::string_view key, std::int32_t value) const;

  // Reads the value as hex bytes (HexToBytes) joined big-endian into `out`, keeping the last
  // four bytes ("1234" gives 0x1234, "ABC" 0xABC0, "0x12" 0x0120). Non-empty: result 1; empty
  // or missing: `out` gets `default_value`, result 0.
  int ReadHexNumber(std::string_view section, std::string_view key, std::uint32_t default_value,
                    std::uint32_t& out) const;

 private:
  std::string Read(std::string_view section, std::string_view key, std::string_view default_text,
                   int size) const;

  struct Kept;
  std::string path_;
  mutable std::shared_ptr<const Kept> kept_;
};

}  // namespace config
