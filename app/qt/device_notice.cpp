/*
 * Turns a reported device problem into a message that says what failed and, where the operator can
 * act, what to do about it. The kind selects the sentence, and the helpers supply its parts: the
 * disk with its node, the reason for a failed open, and the command code. What value and node mean
 * depends on the kind, so each case reads them in its own way.
 */
#include "app/qt/device_notice.h"

#include <cerrno>

#include "kestrel/kestrel.h"

namespace {

// The group the udev rule of the station's disks gives their nodes (as the library advises).
constexpr char kStationGroup[] = "qm7140";

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Why a node could not be opened; an errno value without words here is given by its number.
QString OpenError(std::int64_t error) {
  struct Word {
    int error;
    const char* text;
  };
  // Two error numbers may share one wording.
  static constexpr Word kWords[] = {
      {EACCES, "权限不足"},       {EPERM, "不允许此操作"},   {ENOENT, "节点不存在"},
      {ENODEV, "设备不存在"},     {ENXIO, "设备不存在"},     {EBUSY, "设备忙"},
      {EIO, "输入/输出错误"},     {EROFS, "只读"},           {ENOMEM, "内存不足"},
  };
  for (const Word& w : kWords) {
    if (w.error == error) return Utf8(w.text);
  }
  return Utf8("错误码 %1").arg(error);
}

QString Disk(const station::DeviceProblemReport& p) {
  return Utf8("设备节点 %1（磁盘 %2）").arg(QString::fromStdString(p.node), QString::fromStdString(p.disk));
}

// At least two hexadecimal digits in upper case: 10 becomes "0A".
QString Operation(std::int64_t code) {
  return QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

QString DeviceNoticeText(const station::DeviceProblemReport& p, const QString& library_text) {
  switch (p.kind) {
    case KESTREL_PROBLEM_OPEN_REFUSED: {
      QString text = Utf8("无法打开%1：%2。").arg(Disk(p), OpenError(p.value));
      // Only a refusal for lack of rights gets the advice on the udev rule; for a busy or absent
      // node it would mislead.
      if (p.value == EACCES || p.value == EPERM) {
        // The text has %1 twice, and a single arg() fills both with the group's name.
        text += Utf8("量产程序的用户需要此节点的读写权限：请安装工作站磁盘的udev规则（见README），"
                     "它把节点交给用户组“%1”，并把用户加入该组（usermod -aG %1 用户名，然后重新登录）。")
                    .arg(QString::fromLatin1(kStationGroup));
      }
      return text;
    }
    case KESTREL_PROBLEM_RAW_IO_REFUSED:
      return Utf8("%1拒绝了命令块 %2：控制器自己的命令块需要原始I/O权限（CAP_SYS_RAWIO）。"
                  "请授予量产程序此权限（setcap cap_sys_rawio+ep 程序），或以具有此权限的用户运行（见README）。")
          .arg(Disk(p), Operation(p.value));
    case KESTREL_PROBLEM_FOREIGN_FIRMWARE:
      return Utf8("%1带有固件标识，但不认识控制器的命令块 %2：它不是QM7140控制器，无法量产。请把它从工作站取下。")
          .arg(Disk(p), Operation(p.value));
    case KESTREL_PROBLEM_TRANSFER_TOO_LARGE:
      return Utf8("%1无法在一条命令中传送 %2 字节，其主机适配器每次最多传送 %3 字节。"
                  "请提高工作站磁盘的传送限制（udev规则中的max_sectors，见README）。")
          .arg(Disk(p))
          .arg(p.value)
          .arg(p.limit);
    // Here node carries the requested backend's name, and in the next case the path of the
    // settings file.
    case KESTREL_PROBLEM_NO_BACKEND:
      return Utf8("设备库没有名为“%1”的后端（kestrel.ini的BACKEND=或KESTREL_BACKEND；可用：sim、sg）：没有可用的设备。")
          .arg(QString::fromStdString(p.node));
    case KESTREL_PROBLEM_SETTINGS_FILE:
      return Utf8("设备库的设置文件 %1 无法使用，其中的设置未被采用。").arg(QString::fromStdString(p.node));
    default:
      return library_text;
  }
}
