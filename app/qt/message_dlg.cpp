/*
 * Builds a centred text, an optional detail and an OK button once; afterwards the setters change
 * the label texts, and the detail shows only while its text is not empty.
 */
#include "app/qt/message_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CMessageDlg::CMessageDlg(QWidget* parent)
    : QDialog(parent), line_(new QLabel(this)), detail_(new QLabel(this)) {
  setWindowTitle(QStringLiteral("Message"));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  // Texts that come from the settings file are shown as they stand, never as markup.
  line_->setObjectName(QStringLiteral("text"));
  line_->setTextFormat(Qt::PlainText);
  line_->setAlignment(Qt::AlignCenter);
  detail_->setObjectName(QStringLiteral("detail"));
  detail_->setTextFormat(Qt::PlainText);
  detail_->setAlignment(Qt::AlignCenter);
  // Only the detail wraps and can be selected with the mouse; the main text stays unwrapped, so a
  // long one widens the dialog.
  detail_->setWordWrap(true);
  detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Even an empty label would take up room in the layout, so it stays hidden until SetDetail gets
  // a text.
  detail_->hide();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(line_);
  layout->addWidget(detail_);
  layout->addLayout(buttons);
  setMinimumWidth(220);
}

void CMessageDlg::SetText(const QString& text) { line_->setText(text); }

QString CMessageDlg::Text() const { return line_->text(); }

void CMessageDlg::SetDetail(const QString& detail) {
  detail_->setText(detail);
  detail_->setVisible(!detail.isEmpty());
}

QString CMessageDlg::Detail() const { return detail_->text(); }
