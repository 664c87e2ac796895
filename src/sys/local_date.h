// The calendar date on this computer's clock, in its time zone.
#pragma once

#include <chrono>

namespace docextract::sys {

// Today in the local time zone (the TZ setting, else the system's zone).
std::chrono::year_month_day local_today();

}  // namespace docextract::sys
