#include "app/qt/disk_info_dlg.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/qt/gbk_qt.h"

namespace {
// Control IDs of the lines, in the order of DiskInfoTexts::lines.
constexpr int kLineIds[] = {1057, 1058, 1059, 1060, 1061, 1062, 1067};
}  // namespace

CDiskInfoDlg::CDiskInfoDlg(const station::DiskInfoTexts& texts, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(ToQString(texts.title));
  auto* layout = new QVBoxLayout(this);
  for (std::size_t i = 0; i < texts.lines.size(); ++i) {
    auto* line = new QLabel(ToQString(texts.lines[i]), this);
    line->setObjectName(QStringLiteral("line%1").arg(kLineIds[i]));
    layout->addWidget(line);
  }
  if (!texts.node.empty()) {
    auto* node = new QLabel(ToQString(texts.node), this);
    node->setObjectName(QStringLiteral("node"));
    layout->addWidget(node);
  }
  auto* ok = new QPushButton(ToQString(texts.ok), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
}
