#include "format/volume_image.h"

#include "fatlib/fatforge.h"

namespace format {

bool WantsLabel(const platform::GbkText& disk_name) { return disk_name.bytes() != kNoLabel; }

void BuildVolumeImage(const ImageLayout& layout, std::uint32_t volume_sectors,
                      std::uint32_t image_sectors, const platform::GbkText& disk_name,
                      void* context) {
  ::Disk_T(layout.disk_type, layout.sectors_per_track, volume_sectors, image_sectors);
  ::CreateDisk();
  if (WantsLabel(disk_name)) {
    ::SetLable(disk_name.data(), static_cast<int>(disk_name.size()));
  }
  if (layout.system_files) ::CopySysFile(context, static_cast<FatforgeProgress>(nullptr));
  ::FlushImageDisk();
}

}  // namespace format
