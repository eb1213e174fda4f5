// Carried data: files embedded at build time (cmake/Resources.cmake), looked up by module,
// resource type and id. The program and the format library are separate modules, each with
// its own table, as each executable image has its own resources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

enum class ResourceModule : int {
  kProgram = 0,   // the station's own data (module 0 of the device library's ExpandFileRes)
  kFatforge = 1,  // the format library's own data
};

struct ResourceEntry {
  const char* type;           // resource type name, e.g. "CHAR_LIB"
  std::uint32_t id;           // resource number
  const unsigned char* data;  // the bytes (followed by one NUL not counted in size)
  std::size_t size;
};

// Called by the generated table of each module when it is loaded. Returns true.
bool RegisterResources(ResourceModule module, const ResourceEntry* entries, std::size_t count);

// The resource's bytes, or no value when the module has no such type and id. Type names are
// compared without regard to case, as resource type names are.
std::optional<std::span<const std::uint8_t>> FindResource(ResourceModule module,
                                                          std::string_view type,
                                                          std::uint32_t id);

// Writes the resource to `file` (created or replaced). False when the resource is missing or
// the file cannot be written whole.
bool WriteResourceToFile(ResourceModule module, std::string_view type, std::uint32_t id,
                         const std::filesystem::path& file);

}  // namespace platform
