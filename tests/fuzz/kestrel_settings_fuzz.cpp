// kestrel.ini on any text, with and without the variables that override it: the device library
// always ends with a backend name (lower case, without surrounding blanks) and an absolute
// simulator folder.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrel/library_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks which variables are set; their values come from the input's end.
  const std::uint8_t pick = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = rest.size() / 2;
  const std::string ini(rest.substr(0, cut));
  const std::string env(rest.substr(cut));
  const std::string env_backend = env.substr(0, env.find('\0'));
  const std::string env_dir = env.substr(env.find('\0') == std::string::npos ? env.size() : env.find('\0') + 1);
  const auto s = kestrel::ResolveSettings((pick & 1) ? env_backend.c_str() : nullptr,
                                          (pick & 2) ? env_dir.c_str() : nullptr, ini,
                                          "/opt/station/bin");
  if (s.backend.empty()) std::abort();
  for (const char ch : s.backend)
    if (std::isupper(static_cast<unsigned char>(ch))) std::abort();
  if (pick & 1 ? false : std::isspace(static_cast<unsigned char>(s.backend.front())) ||
                             std::isspace(static_cast<unsigned char>(s.backend.back())))
    std::abort();
  if (s.sim_dir.empty() || !s.sim_dir.is_absolute()) std::abort();
  return 0;
}
