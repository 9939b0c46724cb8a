// Calendar arithmetic on the proleptic Gregorian calendar, shared by the SQLite and Firebird value
// conversions.
#pragma once

#include <cstdint>

namespace brevant {

// Days from 1970-01-01 to the given civil date, and back.
int64_t daysFromCivilDate(int64_t year, int month, int day);
void civilDateFromDays(int64_t days, int64_t& year, int& month, int& day);

bool isLeapYear(int64_t year);

}  // namespace brevant
