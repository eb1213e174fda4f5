#include "app/qt/gbk_validator.h"

#include "app/qt/gbk_qt.h"

QValidator::State GbkValidator::validate(QString& input, int&) const {
  return ToGbk(input) ? Acceptable : Invalid;
}
