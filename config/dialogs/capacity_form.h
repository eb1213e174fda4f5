// CCapacityForm: the logic of the capacity settings dialog, with its controls as data.
//
// Six rows, one per flash size: the available capacity (slider and field), the unavailable
// rest, and the CD-ROM area (slider and field). The CD ranges follow the saved available
// capacities. A front end copies slider positions and typed texts into the controls before
// calling SliderMoved or Save.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "config/dialogs/control_state.h"
#include "config/dialogs/dialog_message.h"
#include "config/station_config.h"

namespace config {

inline constexpr std::size_t kCapacityRowCount = 6;
// The CD-ROM area of a row may reach up to the saved available capacity less this.
inline constexpr std::int32_t kCdCapacityMargin = 20;

struct CapacityRowInfo {
  const char* title;        // group box: "128M" ...
  std::int32_t maximum;     // largest available capacity: the flash size in MB less 2
  ConfigKey available_key;  // F128M ...
  ConfigKey cd_key;         // CD128M ...
};
extern const std::array<CapacityRowInfo, kCapacityRowCount> kCapacityRows;

class CCapacityForm {
 public:
  struct Row {
    SliderState slider;       // capacity slider
    ControlState available;   // editable, digits only
    ControlState unavailable; // read-only
    SliderState cd_slider;
    ControlState cd;          // CD field
  };
  struct Controls {
    std::array<Row, kCapacityRowCount> rows;
    ControlState cd_setup;  // "CD容量设置"
  };

  CCapacityForm(StationConfig& config, std::string profile_path);

  void Initialise();
  Controls& controls() { return c_; }
  const Controls& controls() const { return c_; }
  bool CapacitiesChanged() const { return changed_; }

  // After any slider moved (its position already in the controls).
  void SliderMoved();
  // After the operator typed in an available or CD field (the texts already in the controls):
  // the slider follows the value (to its end for one beyond its range), and the unavailable
  // field the available one (empty while that is no capacity of the row). A capacity typed
  // away from the saved one counts as a moved slider.
  void TextEdited();
  // "CD容量设置".
  void CdSetup();
  // "确认": validates, writes the table and updates StationConfig with every value the file
  // took. "保存成功！" only when every write succeeded; then Saved() is true and the dialog
  // closes.
  DialogMessages Save();
  bool Saved() const { return saved_; }
  // Every available field within 0 and its row's maximum, and every CD field 0 or a size that
  // fits its row: up to the available capacity less kCdCapacityMargin, or (a capacity that is
  // not fixed) the row's maximum less the margin. `why`, when given, names the first row
  // refused.
  bool Validate(platform::GbkText* why = nullptr) const;

 private:
  std::int32_t SavedAvailable(std::size_t row) const;
  std::int32_t SavedCd(std::size_t row) const;
  // The flag's consequences after slider or field changes; `cd_from_sliders`: the CD fields
  // show their sliders' positions while the capacities stand.
  void ApplyChanged(bool cd_from_sliders);

  StationConfig& config_;
  std::string profile_path_;
  Controls c_;
  bool changed_ = false;
  bool saved_ = false;
};

}  // namespace config
