/*
 * Turns the raw bytes of one Firebird column into a database value, with the column's type picking
 * the decoder. Scaled integers and DECFLOAT become exact decimals; dates and times become
 * wall-clock fields. The visiting entry point hands text, bytes, unscaled 64-bit integers and
 * doubles straight to the visitor and builds a value only for the rest. Nothing is kept between
 * calls: the zone and the current time come in as a parameter.
 */
#include "db/firebird/column_values.h"

#include <algorithm>
#include <cstring>

#include "base/civil_date.h"

namespace brevant {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Firebird counts days from 1858-11-17; 1970-01-01 is day 40587 of that count.
constexpr int64_t kUnixEpochDay = 40587;
constexpr uint32_t kFractionsPerSecond = 10000;
constexpr int kNanosPerFraction = 100000;
// Zone ids 0..2878 stand for the offsets -23:59..+23:59 in minutes.
constexpr uint16_t kMaxOffsetZoneId = 2878;
// An id minus this bias is the offset in minutes: 1439 is +00:00, 1499 is +01:00.
constexpr int kOffsetZoneIdBias = 1439;

// Copies the bytes out because `data` need not be aligned for T, and reading through a cast
// pointer would then be undefined.
template <typename T>
T readNative(const unsigned char* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

std::string magnitudeDigits(unsigned __int128 magnitude) {
  // Without this case the loop would leave zero as an empty text.
  if (magnitude == 0) return "0";
  std::string digits;
  while (magnitude > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return digits;
}

// The scale is tested first, so a scaled column of any width becomes a decimal: 1250 with scale -2
// is 12.50. Callers set `narrow` only for 16- and 32-bit columns, which keeps the cast to int32_t
// lossless.
DbValue integerValue(const FbColumn& column, __int128 value, bool narrow) {
  if (column.scale != 0) return fbScaledDecimal(value, column.scale);
  if (narrow) return DbNarrowInteger{static_cast<int32_t>(value)};
  if (column.type == fbtype::kInt128) return DbWideInteger{value};
  return static_cast<int64_t>(value);
}

DbValue textValue(const FbColumn& column, const unsigned char* data) {
  std::string_view bytes = fbTextBytes(column, data);
  if (column.charSet == kCharsetOctets) return DbBytes{std::string(bytes)};
  return std::string(bytes);
}

// The three digits of one 10-bit declet of densely packed decimal.
void appendDeclet(unsigned declet, std::string& digits) {
  unsigned p = declet >> 9 & 1, q = declet >> 8 & 1, r = declet >> 7 & 1;
  unsigned s = declet >> 6 & 1, t = declet >> 5 & 1, u = declet >> 4 & 1;
  unsigned v = declet >> 3 & 1, w = declet >> 2 & 1, x = declet >> 1 & 1, y = declet & 1;
  unsigned pqr = p << 2 | q << 1 | r, stu = s << 2 | t << 1 | u, wxy = w << 2 | x << 1 | y;
  unsigned d2, d1, d0;
  // With v clear, each digit is 0-7 and has three bits of its own. With v set, at least one digit
  // is 8 or 9; such a digit needs only its lowest bit, and the bits it frees tell which digits are
  // large. Declet 0x0A8 has r, t and v set, which gives 1, 2 and 8.
  if (v == 0) {
    d2 = pqr, d1 = stu, d0 = wxy;
  } else {
    switch (w << 1 | x) {
      case 0: d2 = pqr, d1 = stu, d0 = 8 + y; break;
      case 1: d2 = pqr, d1 = 8 + u, d0 = s << 2 | t << 1 | y; break;
      case 2: d2 = 8 + r, d1 = stu, d0 = p << 2 | q << 1 | y; break;
      // Two or three digits are large here, and s and t tell which; when all three are, p and q
      // carry nothing.
      default:
        switch (s << 1 | t) {
          case 0: d2 = 8 + r, d1 = 8 + u, d0 = p << 2 | q << 1 | y; break;
          case 1: d2 = 8 + r, d1 = p << 2 | q << 1 | u, d0 = 8 + y; break;
          case 2: d2 = pqr, d1 = 8 + u, d0 = 8 + y; break;
          default: d2 = 8 + r, d1 = 8 + u, d0 = 8 + y; break;
        }
    }
  }
  // Non-canonical declets may decode to digits above 9 in theory; the table above never does.
  digits += static_cast<char>('0' + d2);
  digits += static_cast<char>('0' + d1);
  digits += static_cast<char>('0' + d0);
}

}  // namespace

// The result is a view into `data` and is valid only as long as that buffer is.
std::string_view fbTextBytes(const FbColumn& column, const unsigned char* data) {
  const auto* chars = reinterpret_cast<const char*>(data);
  if (column.type == fbtype::kVarchar) {
    uint16_t length = readNative<uint16_t>(data);
    // A VARCHAR starts with its two-byte length; capping it at the declared length keeps the view
    // inside the column.
    return std::string_view(chars + 2, std::min<size_t>(length, column.length));
  }
  size_t length = column.length;
  // CHAR values are padded with blanks to the full width, but in binary data a 0x20 at the end is
  // content and stays.
  if (column.charSet != kCharsetOctets) {
    while (length > 0 && chars[length - 1] == ' ') --length;
  }
  return std::string_view(chars, length);
}

DbDecimal fbScaledDecimal(__int128 value, int scale) {
  bool negative = value < 0;
  // Negating the most negative value directly would overflow, so one is added before the negation
  // and again after it.
  unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(-(value + 1)) + 1 : static_cast<unsigned __int128>(value);
  return DbDecimal{negative, magnitudeDigits(magnitude), scale};
}

DbTime fbDate(int32_t date, const FbTimeContext& time) {
  int64_t year;
  int month, day;
  civilDateFromDays(date - kUnixEpochDay, year, month, day);
  return time.zone->atWallClock(year, month, day, 0, 0, 0, 0);
}

DbTime fbTimeOfDay(uint32_t fraction, const FbTimeContext& time) {
  // A TIME has no date to look an offset up by, so it gets the one the zone has at the current
  // moment.
  TimeZone::Period today = time.zone->lookup(time.nowUnixSeconds);
  uint32_t seconds = fraction / kFractionsPerSecond;
  DbTime t;
  t.year = 0;
  t.month = 1;
  t.day = 1;
  // For a fraction of 453015000, `seconds` is 45301, which gives 12:35:01, and the remainder 5000
  // gives 500,000,000 ns.
  t.hour = static_cast<int>(seconds / 3600 % 24);
  t.minute = static_cast<int>(seconds / 60 % 60);
  t.second = static_cast<int>(seconds % 60);
  t.nanosecond = static_cast<int>(fraction % kFractionsPerSecond) * kNanosPerFraction;
  t.offsetSeconds = today.offsetSeconds;
  t.zoneName = today.abbreviation;
  return t;
}

DbTime fbTimestamp(int32_t date, uint32_t fraction, const FbTimeContext& time) {
  int64_t year;
  int month, day;
  civilDateFromDays(date - kUnixEpochDay, year, month, day);
  uint32_t seconds = fraction / kFractionsPerSecond;
  return time.zone->atWallClock(year, month, day, static_cast<int>(seconds / 3600),
                                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                                static_cast<int>(fraction % kFractionsPerSecond) * kNanosPerFraction);
}

namespace {

// Offset ids carry their offset themselves. For any other id the offset sent along is used, in
// minutes; without one the instant is still exact but shown in UTC. The empty name makes the text
// form repeat the offset.
DbTime zonedInstant(int64_t unixSeconds, int nanosecond, uint16_t zoneId, bool hasExtendedOffset,
                    int16_t extendedOffset) {
  if (zoneId <= kMaxOffsetZoneId) {
    return DbTime::fromUnix(unixSeconds, nanosecond, (zoneId - kOffsetZoneIdBias) * 60, "");
  }
  if (hasExtendedOffset) return DbTime::fromUnix(unixSeconds, nanosecond, extendedOffset * 60, "");
  return DbTime::fromUnix(unixSeconds, nanosecond, 0, "UTC");
}

}  // namespace

DbTime fbTimestampWithZone(int32_t utcDate, uint32_t utcFraction, uint16_t zoneId, bool hasExtendedOffset,
                           int16_t extendedOffset) {
  int64_t unixSeconds = (utcDate - kUnixEpochDay) * kSecondsPerDay + utcFraction / kFractionsPerSecond;
  int nanos = static_cast<int>(utcFraction % kFractionsPerSecond) * kNanosPerFraction;
  return zonedInstant(unixSeconds, nanos, zoneId, hasExtendedOffset, extendedOffset);
}

DbTime fbTimeWithZone(uint32_t utcFraction, uint16_t zoneId, bool hasExtendedOffset, int16_t extendedOffset) {
  // A time of day alone sits on the first day of year 0, like a TIME without zone.
  int64_t unixSeconds = daysFromCivilDate(0, 1, 1) * kSecondsPerDay + utcFraction / kFractionsPerSecond;
  int nanos = static_cast<int>(utcFraction % kFractionsPerSecond) * kNanosPerFraction;
  return zonedInstant(unixSeconds, nanos, zoneId, hasExtendedOffset, extendedOffset);
}

DbValue fbDecFloat(const unsigned char* data, int width) {
  unsigned __int128 bits = 0;
  // The last byte is the most significant one, so the bytes are gathered from the end.
  for (int i = width - 1; i >= 0; --i) bits = bits << 8 | data[i];
  const int totalBits = width * 8;
  const int continuationBits = width == 8 ? 8 : 12;  // exponent continuation
  const int declets = width == 8 ? 5 : 11;
  const int bias = width == 8 ? 398 : 6176;

  bool negative = (bits >> (totalBits - 1)) & 1;
  unsigned combination = static_cast<unsigned>(bits >> (totalBits - 6)) & 0x1f;
  // Four leading ones mark infinity or NaN. This must be settled before the digit split below,
  // which would read them as a leading 8 or 9.
  if (combination >> 1 == 0xf) {
    if (combination == 0x1e) return std::string(negative ? "-Inf" : "+Inf");
    return std::string("NaN");
  }
  unsigned exponentHigh, leadingDigit;
  // Two leading ones mean a leading digit of 8 or 9, with the exponent's top bits moved one place
  // right: 11011 gives exponent bits 01 and digit 9, while 01101 gives 01 and 5.
  if (combination >> 3 == 3) {
    exponentHigh = combination >> 1 & 3;
    leadingDigit = 8 + (combination & 1);
  } else {
    exponentHigh = combination >> 3;
    leadingDigit = combination & 7;
  }
  unsigned exponentLow =
      static_cast<unsigned>(bits >> (totalBits - 6 - continuationBits)) & ((1u << continuationBits) - 1);
  // For 12.50 stored as 1250 in the 8-byte form, high bits 1 and low bits 140 make 396, and 396 -
  // 398 is -2.
  int exponent = static_cast<int>(exponentHigh << continuationBits | exponentLow) - bias;

  std::string digits(1, static_cast<char>('0' + leadingDigit));
  for (int i = declets - 1; i >= 0; --i) {
    appendDeclet(static_cast<unsigned>(bits >> (10 * i)) & 0x3ff, digits);
  }
  // A zero drops its sign, so its text is never "-0".
  if (digits.find_first_not_of('0') == std::string::npos) negative = false;
  return DbDecimal{negative, digits, exponent};
}

// No null indicator is looked at here, so SQL NULL has to be dealt with before the call.
DbValue fbColumnValue(const FbColumn& column, const unsigned char* data, const FbTimeContext& time) {
  switch (column.type) {
    case fbtype::kSmallint:
      return integerValue(column, readNative<int16_t>(data), true);
    case fbtype::kInteger:
      return integerValue(column, readNative<int32_t>(data), true);
    case fbtype::kBigint:
      return integerValue(column, readNative<int64_t>(data), false);
    case fbtype::kInt128:
      return integerValue(column, readNative<__int128>(data), false);
    case fbtype::kFloat:
      return readNative<float>(data);
    case fbtype::kDouble:
    case fbtype::kDFloat:
      return readNative<double>(data);
    case fbtype::kBoolean:
      return data[0] != 0;
    case fbtype::kChar:
    case fbtype::kVarchar:
      return textValue(column, data);
    case fbtype::kDate:
      return fbDate(readNative<int32_t>(data), time);
    case fbtype::kTime:
      return fbTimeOfDay(readNative<uint32_t>(data), time);
    case fbtype::kTimestamp:
      return fbTimestamp(readNative<int32_t>(data), readNative<uint32_t>(data + 4), time);
    case fbtype::kTimestampTz:
    case fbtype::kTimestampTzEx:
      return fbTimestampWithZone(readNative<int32_t>(data), readNative<uint32_t>(data + 4),
                                 readNative<uint16_t>(data + 8), column.type == fbtype::kTimestampTzEx,
                                 readNative<int16_t>(data + 10));
    case fbtype::kTimeTz:
    case fbtype::kTimeTzEx:
      return fbTimeWithZone(readNative<uint32_t>(data), readNative<uint16_t>(data + 4),
                            column.type == fbtype::kTimeTzEx, readNative<int16_t>(data + 6));
    case fbtype::kDecFloat16:
      return fbDecFloat(data, 8);
    case fbtype::kDecFloat34:
      return fbDecFloat(data, 16);
    default:
      // A type without a case above comes out like SQL NULL.
      return std::monostate{};
  }
}

// Text and bytes reach the visitor as views into `data`, without a copy. `slot` is written only on
// the fallback path; it belongs to the caller, so the value passed from it outlives this call.
void fbVisitColumnValue(RowVisitor& visitor, int index, const FbColumn& column, const unsigned char* data,
                        const FbTimeContext& time, DbValue& slot) {
  switch (column.type) {
    case fbtype::kChar:
    case fbtype::kVarchar:
      if (column.charSet == kCharsetOctets) return visitor.bytes(index, fbTextBytes(column, data));
      return visitor.text(index, fbTextBytes(column, data));
    case fbtype::kBigint:
      // A scaled BIGINT is a decimal, not an integer, and takes the fallback path.
      if (column.scale == 0) return visitor.integer(index, readNative<int64_t>(data));
      break;
    case fbtype::kDouble:
    case fbtype::kDFloat:
      return visitor.real(index, readNative<double>(data));
    default:
      break;
  }
  slot = fbColumnValue(column, data, time);
  visitor.value(index, slot);
}

}  // namespace brevant
