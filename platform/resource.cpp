/*
 * Keeps the registered resource tables in one process-wide list and searches it under a mutex.
 * FindResource returns a view of the first match in registration order, which WriteResourceToFile
 * copies to disk. Only pointers are stored, so entries and bytes must outlive the views.
 */
#include "platform/resource.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
namespace {

struct Table {
  ResourceModule module;
  const ResourceEntry* entries;
  std::size_t count;
};

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Built at the first call, so registering during static initialisation works whatever order the
// source files initialise in.
std::vector<Table>& Registry() {
  static std::vector<Table> tables;
  return tables;
}

// Sizes are compared first because strncasecmp stops after a.size() characters: "CHAR" would
// otherwise match "CHAR_LIB".
bool SameType(std::string_view a, const char* b) {
  std::string_view bv(b);
  return a.size() == bv.size() && strncasecmp(a.data(), b, a.size()) == 0;
}

}  // namespace

bool RegisterResources(ResourceModule module, const ResourceEntry* entries, std::size_t count) {
  std::lock_guard lock(RegistryMutex());
  Registry().push_back({module, entries, count});
  return true;
}

std::optional<std::span<const std::uint8_t>> FindResource(ResourceModule module,
                                                          std::string_view type,
                                                          std::uint32_t id) {
  std::lock_guard lock(RegistryMutex());
  for (const Table& table : Registry()) {
    if (table.module != module) continue;
    for (std::size_t i = 0; i < table.count; ++i) {
      const ResourceEntry& e = table.entries[i];
      if (e.id == id && SameType(type, e.type)) {
        return std::span<const std::uint8_t>(e.data, e.size);
      }
    }
  }
  return std::nullopt;
}

bool WriteResourceToFile(ResourceModule module, std::string_view type, std::uint32_t id,
                         const std::filesystem::path& file) {
  auto data = FindResource(module, type, id);
  if (!data) return false;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  // write may take fewer bytes than asked: after 4 of 10, the next call starts at byte 4.
  while (done < data->size()) {
    ssize_t n = ::write(fd, data->data() + done, data->size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // close can still report a failed write.
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace platform
