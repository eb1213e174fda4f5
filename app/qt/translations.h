// Qt's own texts (the buttons of message boxes, the whole file dialog) in Simplified Chinese,
// from the translations Debian ships (qt6-translations-l10n), so that no English shows
// beside the station's own texts.
#pragma once

class QApplication;

// Installs Qt's zh_CN translations and makes Chinese (China) the default locale; false when
// the translations are not installed (Qt's texts then stay English).
bool InstallChineseTranslations(QApplication& application);
