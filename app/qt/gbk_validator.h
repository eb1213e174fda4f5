// GbkValidator: refuses typed characters that the GBK code page lacks, so that every text the
// operator enters can be stored in the settings file.
#pragma once

#include <QValidator>

class GbkValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override;
};
