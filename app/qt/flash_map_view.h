// CFlashMapView: the disk's raw blocks as a grid in the disk information dialog, one cell a
// block, or a group of blocks when the disk has more blocks than the grid has cells. A cell
// shows the most telling block of its group: the IIR block's main copy, a backup copy or the
// patch block first, then a bad block, then a weak one, else good.
#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "engine/flash_map.h"

class CFlashMapView : public QWidget {
  Q_OBJECT

 public:
  enum class Cell { kGood, kWeak, kBad, kIir, kBackup, kPatch };

  struct Places {
    std::int32_t iir = -1, backup_a = -1, backup_b = -1, patch = -1;  // chip 0 blocks
  };

  explicit CFlashMapView(QWidget* parent = nullptr);
  void SetMap(std::shared_ptr<const engine::FlashMap> map, const Places& places);

  // Blocks a cell stands for (1 on disks that fit the grid).
  std::int64_t BlocksPerCell() const;
  std::int64_t Cells() const;
  // The cell that shows `block`, in widget coordinates (empty outside the map).
  QRect CellRect(std::int64_t block) const;
  Cell CellState(std::int64_t cell) const;
  static QColor Colour(Cell cell);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int Columns() const;
  int CellSize() const;

  std::shared_ptr<const engine::FlashMap> map_;
  Places places_;
};
