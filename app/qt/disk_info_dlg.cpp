/*
 * Builds the dialog once from ready-made texts: the lines and the device node on the left, the
 * flash map with its legend on the right, the button below. The map panel is added only if the
 * texts carry a map with at least one block, and MapPanel relies on that check because it
 * dereferences the map. Nothing is refreshed later; the dialog shows the state at the moment it
 * was built.
 */
#include "app/qt/disk_info_dlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/qt/flash_map_view.h"
#include "app/qt/gbk_qt.h"

namespace {
// Control IDs of the lines, in the order of DiskInfoTexts::lines.
constexpr int kLineIds[] = {1057, 1058, 1059, 1060, 1061, 1062, 1067};

// Negative numbers stand for a block that isn't there and are skipped: {12, -1} gives "#12", and
// {-1, -1} gives the word for none.
QString BlockList(std::initializer_list<std::int32_t> blocks) {
  QStringList names;
  for (std::int32_t b : blocks) {
    if (b >= 0) names << QStringLiteral("#%1").arg(b);
  }
  return names.isEmpty() ? QString::fromUtf8("无") : names.join(QStringLiteral(", "));
}

// The map with its legend: each colour with what it counts or where its block lies.
QWidget* MapPanel(const station::DiskInfoTexts& texts, QWidget* parent) {
  auto* panel = new QWidget(parent);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new CFlashMapView(panel);
  // The four numbers fill Places by position, so they must keep its order of main copy, backup A,
  // backup B and patch; a swap would compile and colour the wrong cells.
  view->SetMap(texts.map, {texts.iir_block, texts.backup_a_block, texts.backup_b_block,
                           texts.patch_block});
  layout->addWidget(view, 0, Qt::AlignLeft | Qt::AlignTop);

  auto* legend = new QGridLayout;
  int row = 0;
  auto add = [&](CFlashMapView::Cell cell, const char* name, const char* object, const QString& value) {
    auto* swatch = new QLabel(panel);
    swatch->setFixedSize(12, 12);
    swatch->setStyleSheet(QStringLiteral("background: %1;").arg(CFlashMapView::Colour(cell).name()));
    auto* text = new QLabel(QString::fromUtf8(name) + value, panel);
    text->setObjectName(QString::fromLatin1(object));
    legend->addWidget(swatch, row / 2, (row % 2) * 2);
    legend->addWidget(text, row / 2, (row % 2) * 2 + 1);
    ++row;
  };
  const engine::FlashMap& map = *texts.map;
  // These figures count blocks and not cells, so they stay exact when a cell stands for several
  // blocks or a programmed block's colour covers a bad one. With 2048 blocks, 20 bad and 8 weak,
  // 2020 are good.
  add(CFlashMapView::Cell::kGood, "好块：", "mapGood",
      QString::number(map.blocks() - map.BadCount() - map.WeakCount()));
  add(CFlashMapView::Cell::kBad, "坏块：", "mapBad", QString::number(map.BadCount()));
  add(CFlashMapView::Cell::kWeak, "弱块：", "mapWeak", QString::number(map.WeakCount()));
  add(CFlashMapView::Cell::kIir, "IIR块：", "mapIir", BlockList({texts.iir_block}));
  add(CFlashMapView::Cell::kBackup, "备份块：", "mapBackup",
      BlockList({texts.backup_a_block, texts.backup_b_block}));
  add(CFlashMapView::Cell::kPatch, "补丁块：", "mapPatch", BlockList({texts.patch_block}));
  layout->addLayout(legend);
  // The note on how many blocks a cell holds is needed only when blocks are grouped.
  if (view->BlocksPerCell() > 1) {
    layout->addWidget(new QLabel(QString::fromUtf8("每格%1块").arg(view->BlocksPerCell()), panel));
  }
  layout->addStretch();
  return panel;
}

}  // namespace

CDiskInfoDlg::CDiskInfoDlg(const station::DiskInfoTexts& texts, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(ToQString(texts.title));
  auto* lines = new QVBoxLayout;
  for (std::size_t i = 0; i < texts.lines.size(); ++i) {
    auto* line = new QLabel(ToQString(texts.lines[i]), this);
    // The IDs are matched to the lines by position, so texts.lines may have no more entries than
    // kLineIds.
    line->setObjectName(QStringLiteral("line%1").arg(kLineIds[i]));
    lines->addWidget(line);
  }
  if (!texts.node.empty()) {
    auto* node = new QLabel(ToQString(texts.node), this);
    node->setObjectName(QStringLiteral("node"));
    lines->addWidget(node);
  }
  lines->addStretch();
  auto* body = new QHBoxLayout;
  body->addLayout(lines);
  // The map of the last run that erased the disk.
  if (texts.map && texts.map->blocks() > 0) {
    body->addSpacing(12);
    body->addWidget(MapPanel(texts, this));
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body);
  auto* ok = new QPushButton(ToQString(texts.ok), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
}
