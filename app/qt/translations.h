// Qt's own texts (the buttons of message boxes, the whole file dialog) in Simplified Chinese,
// from the translations Debian ships (qt6-translations-l10n), so that no English shows
// beside the station's own texts.
#pragma once

class QApplication;
class QFileDialog;

// Installs Qt's zh_CN translations, with the few file type names they lack, and makes Chinese
// (China) the default locale; false when Debian's translations are not installed (most of
// Qt's texts then stay English).
bool InstallChineseTranslations(QApplication& application);

// Makes a file dialog Qt's own (not the desktop's) and shows its size and date columns in the
// default locale: left alone they follow the environment's language (LANG), not the station's.
void UseChineseFileDialog(QFileDialog& dialog);
