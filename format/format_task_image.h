// CTakenImage: the format library's image, taken out of the library into an anonymous file of
// the stage's own, so that the library can be closed (and the format lock given up) before the
// image is copied onto the device.
#pragma once

#include <cstdint>

namespace format {

class CTakenImage {
 public:
  CTakenImage() = default;
  ~CTakenImage();
  CTakenImage(const CTakenImage&) = delete;
  CTakenImage& operator=(const CTakenImage&) = delete;

  // Copies every byte of the image behind `library_fd` (from offset 0, its length from fstat)
  // into a fresh anonymous file, replacing what was taken before. The library's descriptor and
  // its offset are left as they are. An invalid descriptor, an empty image or a failed read
  // leaves an empty image, which the copy onto the device then reports as unreadable, as it
  // would the library's own handle.
  void Take(int library_fd);

  // Descriptor of the taken image, at offset 0 after Take; -1 before any Take.
  int fd() const { return fd_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  void Close();
  int fd_ = -1;
  std::uint64_t bytes_ = 0;
};

}  // namespace format
