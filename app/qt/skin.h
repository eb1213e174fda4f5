// The skin: the carried style sheet (resource SKIN_LIB 129) is written to "Vorel.smf" in the
// current folder at every start, and the carried bytes themselves (never the file) are applied
// to every dialog of the application. A failed write changes nothing else.
#pragma once

class QApplication;

inline constexpr char kSkinFileName[] = "Vorel.smf";
inline constexpr int kSkinResourceId = 129;

// Writes the skin file and applies the carried style; false when the file could not be written.
bool ApplySkin(QApplication& application);
