#include "platform/secure_environment.h"

#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

extern char** environ;

namespace platform {

bool RunsWithRaisedRights() { return ::getauxval(AT_SECURE) != 0; }

bool KeptWithRaisedRights(std::string_view name) {
  static constexpr std::array<std::string_view, 20> kKept = {
      // the display and the session
      "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
      // the user and the locale
      "HOME", "USER", "LOGNAME", "LANG", "LANGUAGE", "LC_ALL", "TZ", "TERM", "PATH", "TMPDIR",
      // the station's own
      "QM7140_HOME", "KESTREL_BACKEND", "KESTREL_SIM_DIR",
      // Qt's platform by name (from its own folder), and its plugin log
      "QT_QPA_PLATFORM", "QT_DEBUG_PLUGINS"};
  for (std::string_view kept : kKept) {
    if (name == kept) return true;
  }
  // LC_CTYPE, LC_MESSAGES, ...: a locale by name.
  return name.size() > 3 && name.substr(0, 3) == "LC_";
}

void ForgetUnsafeEnvironment() {
  if (!RunsWithRaisedRights()) return;
  std::vector<std::string> forget;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (!KeptWithRaisedRights(name)) forget.emplace_back(name);
  }
  for (const std::string& name : forget) ::unsetenv(name.c_str());
}

}  // namespace platform
