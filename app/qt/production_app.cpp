#include "app/qt/production_app.h"

#include <QApplication>

#include "app/qt/gbk_qt.h"
#include "app/qt/message_dlg.h"
#include "app/qt/production_dlg.h"
#include "app/qt/single_instance.h"
#include "app/qt/skin.h"
#include "config/load_configuration.h"
#include "config/profile.h"
#include "station/production_stages.h"

namespace {
constexpr char kInstanceName[] = "qm7140";
}  // namespace

int CProductionApp::InitInstance(QApplication& application) {
  CSingleInstance instance(QString::fromLatin1(kInstanceName));
  if (instance.Claim() == CSingleInstance::Role::kSecond) return 0;

  ApplySkin(application);

  station::CProductionStages stages;
  CProductionDlg window(stages, config::GetProfilePath());
  instance.SetRaiseHandler([&window] { RaiseStationWindow(&window); });
  if (window.Initialise() == station::Station::InitResult::kInputError) {
    CMessageDlg message;
    message.SetText(QString::fromLatin1(config::kInputErrorText));
    message.exec();
    return 1;
  }
  window.exec();
  return 0;
}
