// qm7140-screenshots: pictures of the station for its documentation. Sixteen simulated disks
// run through the station's own stages in the main window; the window is captured mid-run,
// after the run, after two disks were pulled, then every dialog. Run under an X server (scripts/screenshots starts Xvfb).
//
// Usage: qm7140-screenshots OUTPUT_FOLDER   (kestrel-sim is looked up beside this program)
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/qt/about_dlg.h"
#include "app/qt/capacity_dlg.h"
#include "app/qt/disk_info_dlg.h"
#include "app/qt/gbk_qt.h"
#include "app/qt/message_dlg.h"
#include "app/qt/param_set_dlg.h"
#include "app/qt/password_dlg.h"
#include "app/qt/production_dlg.h"
#include "app/qt/skin.h"
#include "app/qt/translations.h"
#include "app/qt/slot_progress_ctrl.h"
#include "app/qt/statistics_dlg.h"
#include "config/load_configuration.h"
#include "engine/slot_model.h"
#include "kestrel/device_problem.h"
#include "platform/gbk_text.h"
#include "platform/system.h"
#include "station/production_record.h"
#include "station/production_stages.h"

namespace {

constexpr int kDisks = 16;
constexpr qint64 kMidRunWaitMs = 60000;
constexpr qint64 kRunEndWaitMs = 600000;

std::string Gbk(const char* utf8) { return platform::GbkText::FromUtf8(utf8)->bytes(); }

void Wait(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool Save(QWidget& widget, const QString& folder, const char* name) {
  widget.show();
  widget.raise();
  Wait(300);
  const QString path = folder + QLatin1Char('/') + QString::fromLatin1(name) + ".png";
  const bool ok = widget.grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toLocal8Bit().constData());
  widget.hide();
  return ok;
}

int Run(const QString& out, const std::string& tool) {
  std::string pattern = (platform::TempDirectory() / "qm-shots-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  const std::filesystem::path sim = dir / "sim";
  std::filesystem::create_directories(sim);
  ::setenv("KESTREL_BACKEND", "sim", 1);
  ::setenv("KESTREL_SIM_DIR", sim.c_str(), 1);
  for (int i = 0; i < kDisks; ++i) {
    std::string options = " --timing --blocks 512";
    if (i % 5 == 2) options += " --bad 0:17,0:300,0:301 --weak 0:40:2,0:200:3";
    if (i == 9) options += " --chips 2";
    if (i == 13) options += " --write-protect";
    if (i == 10) options += " --fail-after 3000";  // stops answering during its scan
    const std::string command = tool + " --dir '" + sim.string() + "' plug" + options + " >/dev/null";
    if (std::system(command.c_str()) != 0) return 1;
  }
  const std::string ini = (dir / "KVD40RB.INI").string();
  std::ofstream(ini, std::ios::binary)
      << "[KVD40RB_IIR]\r\nSCAN_GRADE=1\r\nP_NAME=" << Gbk("深圳存储") << "\r\nV_NAME="
      << Gbk("闪存盘16G") << "\r\nVID=3A7C\r\nPID=0142\r\nDISK_NAME=" << Gbk("工厂盘")
      << "\r\n[SYSTEM]\r\nSERIALOPNO=2\r\nINVARIABLENO=0\r\nPREFIXNO=514D\r\nSTARENO=00000001\r\n"
      << "[CAPACITY]\r\nSETCapacity=1\r\nF128M=120\r\nCD128M=20\r\nF1G=1000\r\nCD1G=200\r\n"
      << "[PRODUCE]\r\nMONTH=1234\r\nDAY=0\r\n";
  // Earlier runs of the day in the production record, so the day chart has hours to show.
  {
    const std::time_t now = std::time(nullptr);
    std::tm midnight{};
    localtime_r(&now, &midnight);
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    const std::time_t day = std::mktime(&midnight);
    std::string csv = station::RecordHeaderLine();
    station::ProductionRecord r;
    r.disk = "sim";
    r.capacity = "128MB";
    const station::RunResult failures[] = {station::RunResult::kEraseFailed, station::RunResult::kScanFailed,
                                           station::RunResult::kFactFailed, station::RunResult::kFormatFailed};
    for (int hour = 8; hour < 18; ++hour) {
      const int produced = 20 + (hour * 7) % 13;
      for (int n = 0; n < produced + hour % 4 + 1; ++n) {
        r.time = day + hour * 3600 + n * 60;
        r.row = n % 16 + 1;
        r.result = n < produced ? station::RunResult::kProduced : failures[(n + hour) % 4];
        if (r.time < now) csv += station::RecordLine(r);
      }
    }
    std::ofstream(dir / station::RecordFileName(now), std::ios::binary) << csv;
  }
  std::filesystem::current_path(dir);
  ApplySkin(*qApp);
  InstallChineseTranslations(*qApp);

  station::CProductionStages stages;
  CProductionDlg window(stages, ini);
  if (window.Initialise() != station::Station::InitResult::kReady) return 1;
  window.resize(900, 660);
  window.show();
  Wait(1500);
  window.station().StartAll();
  // Mid-run: half of the bars filled about half way, so the fill passes under their text.
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < kMidRunWaitMs) {
    Wait(20);
    int halfway = 0;
    for (int k = 0; k < kDisks; ++k) {
      const CSlotProgressCtrl* bar = window.Bar(k);
      const int w = bar->BarWidth();
      if (bar->Pos() > 0 && w > bar->width() * 2 / 5 && w < bar->width() * 3 / 5) ++halfway;
    }
    if (halfway >= kDisks / 2) break;
  }
  window.raise();
  Wait(200);
  int failures = 0;
  const QString path = out + "/main-window-run.png";
  if (!window.grab().save(path)) ++failures;
  std::printf("wrote %s\n", path.toLocal8Bit().constData());

  while (!engine::AllSlotsReady() && waited.elapsed() < kRunEndWaitMs) Wait(200);
  window.station().OnGatingTimer();
  Wait(800);
  const QString done = out + "/main-window-done.png";
  if (!window.grab().save(done)) ++failures;
  std::printf("wrote %s\n", done.toLocal8Bit().constData());
  // Two disks pulled, a produced one and the failed write-protected one: the other rows keep
  // their results.
  for (const int number : {5, 14}) {
    const std::string command = tool + " --dir '" + sim.string() + "' unplug " + std::to_string(number);
    if (std::system(command.c_str()) != 0) ++failures;
  }
  Wait(2000);
  const QString pulled = out + "/main-window-pulled.png";
  if (!window.grab().save(pulled)) ++failures;
  std::printf("wrote %s\n", pulled.toLocal8Bit().constData());
  // The dialogs over the window: disk information of a slot with bad and weak blocks, then
  // the others.
  {
    CDiskInfoDlg info(window.station().Info(2), &window);
    failures += !Save(info, out, "disk-info");
  }
  {
    CParamSetDlg settings(ini, &window);
    failures += !Save(settings, out, "settings");
  }
  {
    CCapacityDlg capacity(ini, &window);
    failures += !Save(capacity, out, "capacity");
  }
  {
    CPasswordDlg password(ini, &window);
    failures += !Save(password, out, "password");
  }
  {
    CStatisticsDlg statistics(window.station(), &window);
    failures += !Save(statistics, out, "statistics");
  }
  {
    CAboutDlg about(&window);
    failures += !Save(about, out, "about");
  }
  {
    // A refused setting, as the settings dialog tells it: one box titled "Input Error!" that
    // says in Chinese what is wrong (the form refuses before it writes anything).
    config::CParamSetForm form(config::TheStationConfig(), ini);
    form.Initialise();
    form.controls().vendor.text = platform::GbkText("VOREL");
    const config::CParamSetForm::Result refused = form.Save();
    const config::DialogMessage& m = refused.messages.front();
    CMessageDlg message(&window);
    message.setWindowTitle(ToQString(m.caption));
    message.SetText(ToQString(m.text));
    message.SetDetail(ToQString(m.detail));
    failures += !Save(message, out, "message");
  }
  {
    // Qt's own file dialog, in Chinese: a folder and an image to choose.
    std::ofstream(dir / "系统盘.ISO", std::ios::binary) << std::string(1536 * 1024, '\0');
    QFileDialog files(&window, QString(), dir.c_str(), QStringLiteral("ISO (*.ISO *.iso)"));
    UseChineseFileDialog(files);
    failures += !Save(files, out, "file-dialog");
  }
  {
    // A product text of 300 characters: the labels elide, the bars keep their width. And a
    // node the station's user may not open, as the device library reports it: the status bar
    // says it in Chinese, cut where the bar ends.
    config::TheStationConfig().V_NAME = platform::GbkText(std::string(300, 'W'));
    window.station().RefreshLabels();
    kestrel::PostDeviceProblem({kestrel::DeviceProblemKind::kOpenRefused,
                                "kestrel: cannot open /dev/sg2 (disk sdb): Permission denied.",
                                "/dev/sg2", "sdb", EACCES, 0});
    Wait(1200);  // the gating timer takes the problem within 500 ms
    const QString wide = out + "/main-window-long-name.png";
    if (!window.grab().save(wide)) ++failures;
    std::printf("wrote %s\n", wide.toLocal8Bit().constData());
  }
  window.reject();
  std::error_code ec;
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir, ec);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: qm7140-screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QDir().mkpath(out);
  const std::string tool =
      (platform::ExecutableDirectory() / "kestrel-sim").string();
  return Run(out, tool);
}
