// The skin: the carried style sheet (resource SKIN_LIB 129) is written to "Vorel.smf" in the
// current folder at every start and applied to every dialog of the application. A failure
// leaves the dialogs undecorated and changes nothing else.
#pragma once

class QApplication;

inline constexpr char kSkinFileName[] = "Vorel.smf";
inline constexpr int kSkinResourceId = 129;

// Writes the skin file and applies it; false when it could not be written or read back.
bool ApplySkin(QApplication& application);
