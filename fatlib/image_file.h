// The temporary image file "%d.DAT": created exclusively, links not followed, owner-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace fatforge {

// Attempts before CreateImageFile gives up on finding a free name.
inline constexpr int kImageNameAttempts = 1000;

// The name for number `n`: the decimal value as a signed 32-bit number followed by ".DAT".
std::string ImageFileName(std::uint32_t n);

// Creates "<number>.DAT" in `folder`, starting at `firstNumber` and trying the next number
// while the name is taken. Returns the open descriptor (read and write) and sets `path`,
// or -1 when no file could be created.
int CreateImageFile(const std::filesystem::path& folder, std::uint32_t firstNumber,
                    std::string& path);

// Writes `bytes` bytes at `offset`, retrying short writes. False when not all were written.
bool WriteAll(int fd, const void* data, std::size_t bytes, std::uint64_t offset);

}  // namespace fatforge
