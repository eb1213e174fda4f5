// The patch file reader on any bytes: it reads within the data and the parts, gives the same
// parts for the same data, leaves every part zero when the data holds no value ("0x"), and the
// patch block image places the parts at 0, 512 and 2048 with zeros after them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "flash/patch_file.h"

namespace {

bool AllZero(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

bool HoldsAValue(std::span<const std::uint8_t> data) {
  for (std::size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == '0' && (data[i + 1] == 'x' || data[i + 1] == 'X')) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact copy on the heap, so that reading one byte past the data is caught.
  std::vector<std::uint8_t> copy(data, data + size);
  const std::span<const std::uint8_t> input(copy.data(), copy.size());
  auto parts = std::make_unique<flash::PatchParts>();
  auto again = std::make_unique<flash::PatchParts>();
  flash::ParsePatchData(input, *parts);
  flash::ParsePatchData(input, *again);
  if (std::memcmp(parts.get(), again.get(), sizeof(flash::PatchParts)) != 0) std::abort();
  if (!HoldsAValue(input) &&
      !(AllZero(parts->part1) && AllZero(parts->part2) && AllZero(parts->part3)))
    std::abort();
  std::vector<std::uint8_t> image(4096 + 512, 0xEE);
  flash::BuildPatchImage(*parts, std::span(image).first(4096));
  if (std::memcmp(image.data(), parts->part1.data(), flash::kPatchPart1Size) != 0 ||
      std::memcmp(image.data() + flash::kPatchPart2Offset, parts->part2.data(), flash::kPatchPart2Size) != 0 ||
      std::memcmp(image.data() + flash::kPatchPart3Offset, parts->part3.data(), flash::kPatchPart3Size) != 0)
    std::abort();
  for (std::size_t i = 4096; i < image.size(); ++i) {
    if (image[i] != 0xEE) std::abort();  // nothing written beyond the image it was given
  }
  return 0;
}
