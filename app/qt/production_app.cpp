#include "app/qt/production_app.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <cstdio>

#include "app/qt/gbk_qt.h"
#include "app/qt/message_dlg.h"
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
    CMessageDlg message;
    message.SetText(QString::fromLatin1(config::kInputErrorText));
    message.SetDetail(QString::fromStdString(window.station().load_problem()));
    message.exec();
    return 1;
  }
  window.exec();
  return 0;
}
