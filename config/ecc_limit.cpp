/*
 * Defines the process-wide EccLimit, which holds kStartupEccLimit until something stores another
 * value.
 */
#include "config/ecc_limit.h"

namespace config {

std::atomic<std::int32_t> EccLimit{kStartupEccLimit};

}  // namespace config
