/*
 * Copies the character library from the program's resources to the slot's device, using one
 * zero-padded buffer and one disk write for each part found.
 */
#include "flash/char_lib.h"

#include <cstring>
#include <vector>

#include "engine/device_table.h"
#include "engine/vendor_commands.h"
#include "kestrel/kestrel.h"
#include "platform/resource.h"

namespace flash {

void WriteCharLib(int slot) {
  for (const CharLibPart& part : kCharLibParts) {
    const auto data = platform::FindResource(platform::ResourceModule::kProgram, kCharLibType, part.id);
    if (!data) continue;
    const std::int32_t sectors = CharLibSectors(data->size());
    // Sized from the resource found, not from part.bytes; 4096 bytes give 9 sectors, the last
    // staying zero.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(sectors) * KESTREL_SECTOR_SIZE, 0);
    std::memcpy(buffer.data(), data->data(), data->size());
    engine::SetDeviceMode(engine::DeviceHandle(slot), kLcdMode);
    ::WriteDisk(engine::DeviceHandle(slot), part.first_sector, sectors, buffer.data(),
                KESTREL_AREA_DISK);
  }
}

}  // namespace flash
