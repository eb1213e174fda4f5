// A program given a file capability (the station's cap_sys_rawio) runs with more rights than
// its user: the loader's secure mode then drops LD_PRELOAD and its kin, but libraries above it
// still follow variables that name code to load (Qt's QT_PLUGIN_PATH, Mesa's LIBGL_DRIVERS_PATH,
// ...), which would hand those rights to any code the user names. Such a program keeps only the
// variables on a short list of what it and its libraries may safely follow.
#pragma once

#include <string_view>

namespace platform {

// True when this process runs in the loader's secure mode (file capabilities, set-user-ID).
bool RunsWithRaisedRights();

// Whether the variable `name` stays in a process with raised rights: the display and session
// (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS), the user
// and locale (HOME, USER, LOGNAME, LANG, LANGUAGE, LC_*, TZ, TERM, PATH, TMPDIR), the station's
// own (QM7140_HOME, KESTREL_BACKEND, KESTREL_SIM_DIR) and Qt's choice of platform by name
// (QT_QPA_PLATFORM; QT_DEBUG_PLUGINS only logs).
bool KeptWithRaisedRights(std::string_view name);

// With raised rights, removes every variable not kept; otherwise changes nothing. Called first
// thing, before any other thread or library reads the environment.
void ForgetUnsafeEnvironment();

}  // namespace platform
