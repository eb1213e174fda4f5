/*
 * Draws a shared, read-only flash map as a grid of small squares, grouping blocks when there are
 * too many for the cell limit. BlocksPerCell fixes the grouping, and the cell count, columns, size
 * and positions all follow from it, so painting and CellRect agree. SetMap replaces the map and
 * the special places together; without a map the widget shows just its background.
 */
#include "app/qt/flash_map_view.h"

#include <QPainter>
#include <algorithm>

namespace {

// The grid: at most this many cells, laid out in rows of kColumns.
constexpr std::int64_t kMaxCells = 64 * 48;
constexpr int kColumns = 64;
constexpr int kCellSize = 5;  // pixels, the gap included
constexpr int kGap = 1;

}  // namespace

CFlashMapView::CFlashMapView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("flashMap"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CFlashMapView::SetMap(std::shared_ptr<const engine::FlashMap> map, const Places& places) {
  map_ = std::move(map);
  places_ = places;
  // The size policy is fixed to sizeHint, which depends on the number of blocks, so the layout has
  // to ask for it again.
  updateGeometry();
  update();
}

std::int64_t CFlashMapView::BlocksPerCell() const {
  if (!map_ || map_->blocks() <= 0) return 1;
  // Rounded up so that the cells never exceed the limit of 3072: 8192 blocks give 3 a cell.
  return std::max<std::int64_t>(1, (map_->blocks() + kMaxCells - 1) / kMaxCells);
}

std::int64_t CFlashMapView::Cells() const {
  if (!map_) return 0;
  // Also rounded up, so a last, partly filled group gets its cell: 8192 blocks at 3 each make
  // 2731.
  return (map_->blocks() + BlocksPerCell() - 1) / BlocksPerCell();
}

int CFlashMapView::Columns() const {
  // At least one column even for an empty map, because the row calculations divide by it.
  return static_cast<int>(std::min<std::int64_t>(kColumns, std::max<std::int64_t>(Cells(), 1)));
}

int CFlashMapView::CellSize() const { return kCellSize; }

QSize CFlashMapView::sizeHint() const {
  const int rows = static_cast<int>((Cells() + Columns() - 1) / Columns());
  // One more gap closes the right and bottom edges; 64 columns are 321 pixels wide.
  return {Columns() * CellSize() + kGap, std::max(rows, 1) * CellSize() + kGap};
}

QRect CFlashMapView::CellRect(std::int64_t block) const {
  if (!map_ || block < 0 || block >= map_->blocks()) return {};
  const std::int64_t cell = block / BlocksPerCell();
  const int column = static_cast<int>(cell % Columns());
  const int row = static_cast<int>(cell / Columns());
  return QRect(kGap + column * CellSize(), kGap + row * CellSize(), CellSize() - kGap,
               CellSize() - kGap);
}

CFlashMapView::Cell CFlashMapView::CellState(std::int64_t cell) const {
  if (!map_) return Cell::kGood;
  const std::int64_t first = cell * BlocksPerCell();
  // The last group may be short: cell 2730 of 8192 blocks covers 8190 and 8191 only, and the map
  // must not be asked beyond that.
  const std::int64_t end = std::min(first + BlocksPerCell(), map_->blocks());
  // A place left at -1 lies in no group, since a group starts at 0 or later.
  auto holds = [first, end](std::int32_t block) { return block >= first && block < end; };
  // The programmed blocks lie on chip 0, whose block numbers are the map's first ones.
  if (holds(places_.iir)) return Cell::kIir;
  if (holds(places_.backup_a) || holds(places_.backup_b)) return Cell::kBackup;
  if (holds(places_.patch)) return Cell::kPatch;
  bool weak = false;
  for (std::int64_t b = first; b < end; ++b) {
    // A bad block settles the cell at once, while a weak one has to wait for the rest of the
    // group, which may still hold a bad block.
    if (map_->Bad(b)) return Cell::kBad;
    weak = weak || map_->Weak(b);
  }
  return weak ? Cell::kWeak : Cell::kGood;
}

QColor CFlashMapView::Colour(Cell cell) {
  switch (cell) {
    case Cell::kGood: return QColor(0xc8e6c9);
    case Cell::kWeak: return QColor(0xf1c40f);
    case Cell::kBad: return QColor(0xc0392b);
    case Cell::kIir: return QColor(0x1f4e9c);
    case Cell::kBackup: return QColor(0x5dade2);
    case Cell::kPatch: return QColor(0x8e44ad);
  }
  return {};
}

void CFlashMapView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0x555555));
  if (!map_) return;
  const std::int64_t cells = Cells();
  for (std::int64_t cell = 0; cell < cells; ++cell) {
    // CellRect expects a block number, so the cell is given by its first block. The background
    // left between the squares forms the grid lines.
    p.fillRect(CellRect(cell * BlocksPerCell()), Colour(CellState(cell)));
  }
}
