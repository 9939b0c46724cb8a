// Engine-neutral database values and their text forms. A database driver (SQLite, Firebird) hands each
// column of a row over as a DbValue, or as a view standing for one (row_cursor.h); formatDbValue gives
// the text that scripts see for it.
// Everything here is a plain value type or a pure function: safe to use from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace brevant {

// A point in time as wall-clock fields in a zone with a fixed offset. Holding the fields (not an
// instant) keeps years outside the usual epoch ranges exact (the zero time is year 1; a time of day
// without a date sits on year 0).
struct DbTime {
  int64_t year = 1;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;       // 0-999'999'999
  int offsetSeconds = 0;    // east of UTC
  std::string zoneName = "UTC";  // abbreviation; empty for a zone that has only its offset

  // The wall-clock time `unixSeconds` + `nanosecond` ns after 1970-01-01 00:00:00 UTC, seen in a zone
  // `offsetSeconds` east of UTC called `zoneName` (empty: no name).
  static DbTime fromUnix(int64_t unixSeconds, int nanosecond = 0, int offsetSeconds = 0,
                         std::string zoneName = "UTC");

  bool operator==(const DbTime&) const = default;
};

// Bytes as stored (a BLOB, or text in a binary character set). Distinct from text only in its text form.
struct DbBytes {
  std::string data;
  bool operator==(const DbBytes&) const = default;
};

// An exact decimal number: (negative ? -1 : 1) * digits * 10^exponent. `digits` holds decimal digits
// only (leading zeros allowed); a negative exponent is the count of fraction digits, so 12.50 is
// {false, "1250", -2}.
struct DbDecimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
  bool operator==(const DbDecimal&) const = default;
};

// An integer of 32 bits or fewer. Engines that tell such columns apart from 64-bit ones deliver this
// kind so that a conversion can treat them differently (scripts get Firebird's as texts, its 64-bit
// integers as numbers).
struct DbNarrowInteger {
  int32_t value = 0;
  bool operator==(const DbNarrowInteger&) const = default;
};

// An integer wider than 64 bits.
struct DbWideInteger {
  __int128 value = 0;
  bool operator==(const DbWideInteger&) const = default;
};

// One delivered column value. std::monostate is SQL NULL (no value); std::string is text (UTF-8 as
// stored); int64_t a 64-bit integer; double and float floating-point numbers of that precision.
using DbValue = std::variant<std::monostate, int64_t, DbNarrowInteger, DbWideInteger, double, float,
                             DbDecimal, std::string, DbBytes, bool, DbTime>;

// The text of `value` as scripts see it:
//   integers: decimal digits with a leading "-" for negatives;
//   double / float: the shortest text that reads back as the same value at that precision, positional
//     for decimal exponents -4..5 ("0.0001", "123456"), otherwise "d.ddde+XX" ("1e+06", "2.5e-05");
//     "+Inf", "-Inf", "NaN", "-0";
//   decimal: fixed point, never an exponent ("12.5", "3", "0.05", "-0.5");
//   text: unchanged; bytes: "[104 105]" ("[]" when empty); boolean: "true" / "false";
//   time: "2024-05-01 12:00:00 +0000 UTC", with ".5" style nanoseconds when not zero, and the offset
//     repeated in place of the name for a zone without one ("... +0200 +0200");
//   NULL: the empty text (callers normally skip NULLs before asking).
std::string formatDbValue(const DbValue& value);

// Append the text formatDbValue gives to `out`: for readers that format many values into one reused
// buffer. The bytes form takes the bytes of a DbBytes as a view.
void appendDbValueText(std::string& out, const DbValue& value);
void appendDbDoubleText(std::string& out, double value);
void appendDbTimeText(std::string& out, const DbTime& time);
void appendDbBytesText(std::string& out, std::string_view bytes);

// The time that a text of a date column denotes, trying in order: date and time with seconds and a
// "+hh:mm"/"-hh:mm" offset; date and time with seconds; date and time to the minute; date alone. The
// date is YYYY-MM-DD, then a blank or "T", then h:mm[:ss] or hh:mm[:ss] with an optional fraction after
// "." or "," (digits past the ninth dropped). One trailing "Z" is removed first. Without offset, or with
// +00:00, the time is UTC; other offsets give a zone without a name. Text that matches no form gives
// the zero time (0001-01-01 00:00:00 UTC).
DbTime parseDbTimeText(std::string_view text);

}  // namespace brevant
