/*
 * Runs the capacity settings on control data, pairing an available capacity with a CD area in each
 * row. Initialise fills the rows from StationConfig; SliderMoved and TextEdited bring sliders and
 * fields into step and end in ApplyChanged, which switches CD sizing off once a capacity differs
 * from the saved one. CdSetup switches it on again, with ranges taken from the saved capacities.
 * Save has Validate check the field texts, not the slider positions, then writes the file and
 * updates StationConfig.
 */
#include "config/dialogs/capacity_form.h"

#include <algorithm>

#include "config/ini_text.h"
#include "config/profile.h"

namespace config {
namespace {

platform::GbkText Decimal(std::int32_t value) { return platform::GbkText(std::to_string(value)); }

std::int32_t& IntField(StationConfig& config, ConfigKey key) {
  return config.*(KeyInfo(key).int_field);
}

}  // namespace

const std::array<CapacityRowInfo, kCapacityRowCount> kCapacityRows = {{
    {"128M", 126, ConfigKey::F128M, ConfigKey::CD128M},
    {"256M", 254, ConfigKey::F256M, ConfigKey::CD256M},
    {"512M", 510, ConfigKey::F512M, ConfigKey::CD512M},
    {"1G", 1022, ConfigKey::F1G, ConfigKey::CD1G},
    {"2G", 2046, ConfigKey::F2G, ConfigKey::CD2G},
    {"4G", 4094, ConfigKey::F4G, ConfigKey::CD4G},
}};

CCapacityForm::CCapacityForm(StationConfig& config, std::string profile_path)
    : config_(config), profile_path_(std::move(profile_path)) {}

std::int32_t CCapacityForm::SavedAvailable(std::size_t row) const {
  return config_.*(KeyInfo(kCapacityRows[row].available_key).int_field);
}

std::int32_t CCapacityForm::SavedCd(std::size_t row) const {
  return config_.*(KeyInfo(kCapacityRows[row].cd_key).int_field);
}

void CCapacityForm::Initialise() {
  c_ = Controls{};
  changed_ = false;
  const bool cd_set = config_.SETCapacity == 1;
  for (std::size_t i = 0; i < kCapacityRowCount; ++i) {
    Row& row = c_.rows[i];
    const std::int32_t max = kCapacityRows[i].maximum;
    row.slider = {true, 0, max, SavedAvailable(i)};
    row.available.text = Decimal(SavedAvailable(i));
    row.unavailable.text = Decimal(max - SavedAvailable(i));
    row.unavailable.enabled = false;
    row.cd_slider.enabled = cd_set;
    row.cd.enabled = cd_set;
    // Without a CD setup the CD slider keeps its default range of 0 to 0 and the field shows 0,
    // whatever CD size is saved.
    if (cd_set) {
      row.cd_slider.upper = SavedAvailable(i) - kCdCapacityMargin;
      row.cd_slider.pos = SavedCd(i);
      row.cd.text = Decimal(SavedCd(i));
    } else {
      row.cd.text = Decimal(0);
    }
  }
  c_.cd_setup.enabled = !cd_set;
}

void CCapacityForm::SliderMoved() {
  for (std::size_t i = 0; i < kCapacityRowCount; ++i) {
    Row& row = c_.rows[i];
    row.available.text = Decimal(row.slider.pos);
    row.unavailable.text = Decimal(kCapacityRows[i].maximum - row.slider.pos);
    // The flag is only raised here: moving a slider back to the saved value does not clear it, but
    // CdSetup and Initialise do.
    if (row.slider.pos != SavedAvailable(i)) changed_ = true;
  }
  ApplyChanged(true);
}

void CCapacityForm::TextEdited() {
  // A typed number beyond its slider's range puts the slider at that end.
  auto follow = [](const ControlState& field, SliderState& slider) {
    if (field.text.empty()) return false;
    const std::int32_t value = IniDecimalValue(field.text.bytes());
    // With a saved capacity of 0 the CD range is 0 to -20. std::clamp is undefined when the lower
    // bound exceeds the upper, so the upper one is raised to the lower first.
    slider.pos = std::clamp(value, slider.lower, std::max(slider.lower, slider.upper));
    return value >= slider.lower && value <= slider.upper;
  };
  for (std::size_t i = 0; i < kCapacityRowCount; ++i) {
    Row& row = c_.rows[i];
    // In the 128M row, 26 moves the slider to 26 and shows 100 as unavailable; 200 moves the
    // slider to 126 and blanks the unavailable field.
    if (follow(row.available, row.slider)) {
      row.unavailable.text = Decimal(kCapacityRows[i].maximum - row.slider.pos);
    } else {
      row.unavailable.text = platform::GbkText();
    }
    if (!row.available.text.empty() && IniDecimalValue(row.available.text.bytes()) != SavedAvailable(i)) {
      changed_ = true;
    }
    if (row.cd.enabled) follow(row.cd, row.cd_slider);
  }
  // Passing false keeps the CD texts as typed; filling them from the clamped sliders would
  // overwrite what the operator is entering.
  ApplyChanged(false);
}

void CCapacityForm::ApplyChanged(bool cd_from_sliders) {
  if (changed_) {
    // This reaches StationConfig at once, before Save, which later writes the flag to the file.
    config_.SETCapacity = 0;
    for (Row& row : c_.rows) {
      row.cd_slider.enabled = false;
      row.cd.enabled = false;
    }
    c_.cd_setup.enabled = true;
  } else {
    c_.cd_setup.enabled = false;
    if (cd_from_sliders) {
      for (Row& row : c_.rows) row.cd.text = Decimal(row.cd_slider.pos);
    }
  }
}

void CCapacityForm::CdSetup() {
  changed_ = false;
  config_.SETCapacity = 1;
  c_.cd_setup.enabled = false;
  for (std::size_t i = 0; i < kCapacityRowCount; ++i) {
    Row& row = c_.rows[i];
    // The range comes from the saved capacity, not from the capacity slider: a saved 126 gives 0
    // to 106.
    row.cd_slider = {true, 0, SavedAvailable(i) - kCdCapacityMargin, 0};
    row.cd.enabled = true;
    row.cd.text = Decimal(0);
  }
}

bool CCapacityForm::Validate(platform::GbkText* why) const {
  auto refuse = [why](std::size_t row, const platform::GbkText& what) {
    if (why != nullptr) *why = platform::GbkText(kCapacityRows[row].title) + what;
    return false;
  };
  // Every available capacity is checked before the first CD size, so the second loop can rely on
  // values from 0 to the row's maximum.
  for (std::size_t i = 0; i < kCapacityRowCount; ++i) {
    const std::int32_t value = IniDecimalValue(c_.rows[i].available.text.bytes());
    if (value < 0 || value > kCapacityRows[i].maximum) {
      return refuse(i, QM_GBK("：可用容量须在0到") + Decimal(kCapacityRows[i].maximum) + QM_GBK("之间"));
    }
  }
  // A CD area larger than its disk would fail every disk of that size at factory programming.
  for (std::size_t i = 0; i < kCapacityRowCount; ++i) {
    const std::int32_t available = IniDecimalValue(c_.rows[i].available.text.bytes());
    // A capacity of 100 leaves room for 80; a capacity of 0 in the 128M row counts as 126 and
    // leaves 106. A capacity of 10 gives -10, so only a CD size of 0 passes and the message shows
    // 0 as the upper limit.
    const std::int32_t room = (available > 0 ? available : kCapacityRows[i].maximum) - kCdCapacityMargin;
    const std::int32_t cd = IniDecimalValue(c_.rows[i].cd.text.bytes());
    if (cd != 0 && (cd < 0 || cd > room)) {
      return refuse(i, QM_GBK("：CD容量须在0到") + Decimal(std::max(room, 0)) + QM_GBK("之间"));
    }
  }
  return true;
}

DialogMessages CCapacityForm::Save() {
  // Cleared first so that a refused save does not leave Saved() true from an earlier one.
  saved_ = false;
  platform::GbkText why;
  if (!Validate(&why)) {
    DialogMessage refused = MessageBox(QM_GBK("容量不正确请重新输入！"));
    refused.detail = why;
    return {refused};
  }
  const CProfile profile(profile_path_);
  const ConfigKeyInfo& set = KeyInfo(ConfigKey::SETCapacity);
  bool all_written =
      profile.WriteString(set.section, set.key, config_.SETCapacity == 1 ? "1" : "0") != 0;
  // Memory takes a value only when the file took it, so the next disk uses what the file holds.
  auto write = [&](ConfigKey key, const platform::GbkText& text) {
    // A failed write does not stop the others, so one save can store some keys and leave the rest
    // at their old values.
    if (WriteConfigText(profile, key, text.bytes()) == 0) {
      all_written = false;
      return;
    }
    IntField(config_, key) = IniDecimalValue(text.bytes());
  };
  for (std::size_t i = 0; i < kCapacityRowCount; ++i) {
    write(kCapacityRows[i].cd_key, c_.rows[i].cd.text);
  }
  for (std::size_t i = 0; i < kCapacityRowCount; ++i) {
    write(kCapacityRows[i].available_key, c_.rows[i].available.text);
  }
  saved_ = all_written;
  return {MessageBox(all_written ? QM_GBK("保存成功！") : SaveFailedText())};
}

}  // namespace config
