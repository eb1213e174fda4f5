/*
 * Takes the format library through one image in a fixed order: describe and create the disk, label
 * it, add the boot files, and flush last, after every step that changes the image.
 */
#include "format/volume_image.h"

#include "fatlib/fatforge.h"
#include "platform/system.h"

namespace format {

bool WantsLabel(const platform::GbkText& disk_name) { return disk_name.bytes() != kNoLabel; }

ImageBuild BuildVolumeImage(const ImageLayout& layout, std::uint32_t volume_sectors,
                            std::uint32_t image_sectors, const platform::GbkText& disk_name,
                            void* context) {
  ::Disk_T(layout.disk_type, layout.sectors_per_track, volume_sectors, image_sectors);
  const bool created = ::CreateDisk() != 0;
  if (!created && platform::PrivateTempDirectory().empty()) return ImageBuild::kNoImageFolder;
  if (WantsLabel(disk_name)) {
    ::SetLable(disk_name.data(), static_cast<int>(disk_name.size()));
  }
  // Starts nonzero so that a layout without boot files, or an image that was not created, still
  // ends as kBuilt.
  std::uint32_t system_files = 1;
  if (layout.system_files && created) {
    system_files = ::CopySysFile(context, static_cast<FatforgeProgress>(nullptr));
  }
  ::FlushImageDisk();
  return system_files != 0 ? ImageBuild::kBuilt : ImageBuild::kSystemFilesMissing;
}

}  // namespace format
