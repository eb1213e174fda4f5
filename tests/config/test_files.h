// Files for the settings-store tests: a private folder removed afterwards, whole-file reads and
// writes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/system.h"

namespace config_test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (platform::TempDirectory() / "qm-config-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Names in the folder, to see that no temporary file is left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 376 KB volume: 188 blocks of 2048 bytes.
inline constexpr std::uint32_t kIsoBlocks = 188;

// The bytes of an ISO 9660 image of `volume_blocks` 2048-byte blocks whose primary volume
// descriptor is all the settings check looks at, cut to `file_bytes`.
inline std::string IsoImage(std::uint32_t volume_blocks = kIsoBlocks,
                            std::size_t file_bytes = std::size_t{kIsoBlocks} * 2048) {
  std::string image(std::max<std::size_t>(file_bytes, 17 * 2048), '\0');
  char* pvd = image.data() + 16 * 2048;
  pvd[0] = 1;  // primary volume descriptor
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  for (int i = 0; i < 4; ++i) {  // volume space size, both-endian
    pvd[80 + i] = static_cast<char>(volume_blocks >> (8 * i));
    pvd[84 + 3 - i] = static_cast<char>(volume_blocks >> (8 * i));
  }
  pvd[129] = 0x08;  // logical block size 2048, both-endian
  pvd[130] = 0x08;
  image.resize(file_bytes);
  return image;
}

}  // namespace config_test
