// FileBytes: the bytes of a file to copy into the image.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace fatforge {

// Bytes of a file to copy: owned when read from the override folder, else the carried
// resource.
class FileBytes {
 public:
  FileBytes() = default;
  explicit FileBytes(std::span<const std::uint8_t> view) : view_(view) {}
  explicit FileBytes(std::vector<std::uint8_t> owned)
      : owned_(std::move(owned)), view_(owned_) {}
  FileBytes(FileBytes&& other) noexcept
      : owned_(std::move(other.owned_)),
        view_(owned_.empty() ? other.view_ : std::span<const std::uint8_t>(owned_)) {}
  FileBytes& operator=(FileBytes&&) = delete;
  std::span<const std::uint8_t> Bytes() const { return view_; }

 private:
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> view_;
};

}  // namespace fatforge
