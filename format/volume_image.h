// Has the format library build one volume image: Disk_T, CreateDisk, the volume label unless
// DISK_NAME is "-", the DOS boot file set when the layout asks for it, FlushImageDisk.
// Called only under FormatMutex; the caller reads the image through GetFilehandle and closes
// it with Disk_Close.
#pragma once

#include <cstdint>

#include "format/format_rules.h"
#include "platform/gbk_text.h"

namespace format {

// DISK_NAME's value for "no volume label".
inline constexpr char kNoLabel[] = "-";

// True when DISK_NAME asks for a label entry.
bool WantsLabel(const platform::GbkText& disk_name);

// What became of the image.
enum class ImageBuild {
  kBuilt,               // built (or refused by the library for its layout: the copy then
                        // finds no image to read)
  kNoImageFolder,       // the library found no folder of its own to create the image in
  kSystemFilesMissing,  // a boot disk's set of system files could not be placed whole
};

// Builds the image; `context` is what the boot file copier is given (no callback).
ImageBuild BuildVolumeImage(const ImageLayout& layout, std::uint32_t volume_sectors,
                            std::uint32_t image_sectors, const platform::GbkText& disk_name,
                            void* context);

}  // namespace format
