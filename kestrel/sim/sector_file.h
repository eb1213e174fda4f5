// One logical area of a simulated disk (disk, CD-ROM, LCD or hidden area): 512-byte sectors
// in a sparse file, where sectors never written read as zeros and take no space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace kestrel::sim {

class CSectorFile {
 public:
  CSectorFile() = default;
  ~CSectorFile();
  CSectorFile(const CSectorFile&) = delete;
  CSectorFile& operator=(const CSectorFile&) = delete;

  static bool Create(const std::filesystem::path& file, std::uint64_t sectors, std::string& error);
  bool Open(const std::filesystem::path& file, std::uint64_t sectors, std::string& error);

  std::uint64_t Sectors() const { return sectors_; }
  // `data` holds count x 512 bytes; false on an I/O error or outside the file.
  bool Read(std::uint64_t sector, std::span<std::uint8_t> data) const;
  bool Write(std::uint64_t sector, std::span<const std::uint8_t> data);
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  std::uint64_t sectors_ = 0;
};

// Copies `bytes` bytes of `from` (from offset 0) to a new file `to`, leaving the holes of the
// source as holes. False (and `error`) when it fails.
bool CopySparse(int from, std::uint64_t bytes, const std::filesystem::path& to, std::string& error);

}  // namespace kestrel::sim
