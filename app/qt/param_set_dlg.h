// CParamSetDlg: the parameter settings dialog. CParamSetForm holds its logic; this class binds
// the widgets to the form's controls.
#pragma once

#include <cstddef>
#include <QDialog>
#include <string>
#include <vector>

#include "config/dialogs/param_set_form.h"

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CParamSetDlg : public QDialog {
  Q_OBJECT

 public:
  // `profile_path`: the settings file the dialog saves to.
  explicit CParamSetDlg(std::string profile_path, QWidget* parent = nullptr);

  config::CParamSetForm& form() { return form_; }
  // "..." beside ISO and beside Patch: an open-file dialog; a confirmed choice replaces the
  // field's text.
  void BrowseIso();
  void BrowsePatch();

 public slots:
  void accept() override;  // "保存"
  void reject() override;  // "退出", Escape and the close box

 private:
  // How a field's bytes become the text shown: GBK, or a path in the file system's encoding.
  enum class FieldText { kGbk, kFileName };
  struct Edit {
    QLineEdit* widget;
    config::ControlState config::CParamSetForm::Controls::*state;
    FieldText kind = FieldText::kGbk;
    bool edited = false;
  };
  struct Toggle {
    QAbstractButton* widget;
    config::ControlState config::CParamSetForm::Controls::*state;
  };

  // `max_bytes`: the longest text the field takes, in GBK bytes (0: any length).
  QLineEdit* AddEdit(const char* name, config::ControlState config::CParamSetForm::Controls::*state,
                     FieldText kind = FieldText::kGbk, std::size_t max_bytes = 0);
  QRadioButton* AddRadio(const char* name, const char* text,
                         config::ControlState config::CParamSetForm::Controls::*state);
  // The field bound to `state` (null when there is none).
  QLineEdit* FindEdit(config::ControlState config::CParamSetForm::Controls::*state) const;
  void Show();
  void TakeTexts();
  // Moves the focus to the field a refusal named.
  void FocusField(config::ControlState config::CParamSetForm::Controls::*field);
  bool Browse(const QString& filter, const QString& initial, QString& chosen);

  config::CParamSetForm form_;
  std::string profile_path_;
  std::vector<Edit> edits_;
  std::vector<Toggle> toggles_;
  std::vector<std::vector<QRadioButton*>> radio_groups_;
  QPushButton* iso_browse_ = nullptr;
  QPushButton* exit_ = nullptr;
};
