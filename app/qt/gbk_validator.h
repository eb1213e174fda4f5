// GbkValidator: refuses typed characters that the GBK code page lacks, so that every text the
// operator enters can be stored in the settings file; with a byte limit, also a text whose GBK
// form would be longer (the field the text goes to keeps no more).
#pragma once

#include <QValidator>
#include <cstddef>

class GbkValidator : public QValidator {
 public:
  explicit GbkValidator(QObject* parent = nullptr, std::size_t max_bytes = 0)
      : QValidator(parent), max_bytes_(max_bytes) {}
  State validate(QString& input, int& pos) const override;

 private:
  std::size_t max_bytes_;  // 0: no limit
};
