/*
 * Refuses input that GBK can't express or whose size exceeds max_bytes_; zero means no limit.
 */
#include "app/qt/gbk_validator.h"

#include "app/qt/gbk_qt.h"

QValidator::State GbkValidator::validate(QString& input, int&) const {
  const auto gbk = ToGbk(input);
  if (!gbk) return Invalid;
  return max_bytes_ != 0 && gbk->size() > max_bytes_ ? Invalid : Acceptable;
}
