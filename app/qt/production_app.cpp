#include "app/qt/production_app.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <cstdio>

#include "app/qt/dialog_messages.h"
#include "app/qt/gbk_qt.h"
#include "app/qt/production_dlg.h"
#include "app/qt/single_instance.h"
#include "app/qt/skin.h"
#include "app/qt/translations.h"
#include "config/load_configuration.h"
#include "config/profile.h"
#include "station/production_stages.h"
#include "station/station_lock.h"

namespace {
constexpr char kInstanceName[] = "qm7140";

// The session's name for the station of one settings folder: a second window on the same
// folder brings the running one to the front; on another folder it is another station.
QString InstanceName(const std::string& profile_path) {
  const QString folder = QFileInfo(QString::fromStdString(profile_path)).absolutePath();
  const QByteArray hash = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256);
  return QString::fromLatin1(kInstanceName) + QLatin1Char('-') +
         QString::fromLatin1(hash.toHex().left(16));
}
}  // namespace

void ShowConfigurationRefusal(const station::Station& station, const std::string& profile_path,
                              QWidget* parent) {
  config::DialogMessage refused = config::InputErrorMessage(station.load_explanation());
  refused.detail = platform::GbkText::FromUtf8(profile_path).value_or(platform::GbkText(profile_path));
  ShowDialogMessages(parent, {refused});
}

int CProductionApp::InitInstance(QApplication& application) {
  // One station per settings folder, window or console; a second window of the session on the
  // same folder brings the running one to the front.
  station::CStationLock lock(config::GetProfilePath());
  const bool folder_held = lock.Take() == station::CStationLock::Result::kHeldByAnotherStation;
  CSingleInstance instance(InstanceName(config::GetProfilePath()));
  if (instance.Claim() == CSingleInstance::Role::kSecond) {
    std::fprintf(stderr, "%s\n", folder_held ? lock.RefusalLine().c_str()
                                              : "another station window runs; it was brought to the front");
    return 0;
  }
  if (folder_held) {
    std::fprintf(stderr, "%s\n", lock.RefusalLine().c_str());
    return 1;
  }

  ApplySkin(application);
  InstallChineseTranslations(application);

  station::CProductionStages stages;
  CProductionDlg window(stages, config::GetProfilePath());
  instance.SetRaiseHandler([&window] { RaiseStationWindow(&window); });
  if (window.Initialise() == station::Station::InitResult::kInputError) {
    ShowConfigurationRefusal(window.station(), config::GetProfilePath());
    return 1;
  }
  window.exec();
  return 0;
}
