// CCapacityDlg: the capacity settings dialog. CCapacityForm holds its logic; this class binds
// the sliders and fields to the form's controls.
#pragma once

#include <QDialog>
#include <array>
#include <string>

#include "config/dialogs/capacity_form.h"

class QLineEdit;
class QPushButton;
class QSlider;

class CCapacityDlg : public QDialog {
  Q_OBJECT

 public:
  // `profile_path`: the settings file the dialog saves to.
  explicit CCapacityDlg(std::string profile_path, QWidget* parent = nullptr);

  config::CCapacityForm& form() { return form_; }

 public slots:
  void accept() override;  // "确认": saves; closes once every value was written

 private:
  struct RowWidgets {
    QSlider* slider;
    QLineEdit* available;
    QLineEdit* unavailable;
    QSlider* cd_slider;
    QLineEdit* cd;
  };

  void Show();
  void TakeTexts();
  void SliderMoved();
  void FieldEdited();

  config::CCapacityForm form_;
  std::array<RowWidgets, config::kCapacityRowCount> rows_{};
  QPushButton* cd_setup_ = nullptr;
  bool showing_ = false;
};
