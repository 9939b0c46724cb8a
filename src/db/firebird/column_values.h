// How the bytes of one Firebird result column become a DbValue: the type codes of the message
// metadata, integers with and without scale, floating point, texts, booleans, dates and times in a
// chosen zone, and the types only newer servers send (INT128, DECFLOAT, times with time zone).
// BLOB contents are read by the cursor (they need the connection); everything here is a pure function
// of the bytes, callable from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/db_value.h"
#include "db/firebird/time_zone.h"
#include "db/row_cursor.h"

namespace brevant {

// Type codes as the message metadata reports them (the lowest bit, "nullable", already cleared).
namespace fbtype {
inline constexpr unsigned kVarchar = 448;
inline constexpr unsigned kChar = 452;
inline constexpr unsigned kDouble = 480;
inline constexpr unsigned kFloat = 482;
inline constexpr unsigned kInteger = 496;
inline constexpr unsigned kSmallint = 500;
inline constexpr unsigned kTimestamp = 510;
inline constexpr unsigned kBlob = 520;
inline constexpr unsigned kDFloat = 530;
inline constexpr unsigned kArray = 540;
inline constexpr unsigned kQuad = 550;
inline constexpr unsigned kTime = 560;
inline constexpr unsigned kDate = 570;
inline constexpr unsigned kBigint = 580;
inline constexpr unsigned kTimestampTzEx = 32748;
inline constexpr unsigned kTimeTzEx = 32750;
inline constexpr unsigned kInt128 = 32752;
inline constexpr unsigned kTimestampTz = 32754;
inline constexpr unsigned kTimeTz = 32756;
inline constexpr unsigned kDecFloat16 = 32760;
inline constexpr unsigned kDecFloat34 = 32762;
inline constexpr unsigned kBoolean = 32764;
inline constexpr unsigned kNull = 32766;
}  // namespace fbtype

// Character set 1: bytes that are no text (CHAR and VARCHAR of it come back as raw bytes, untrimmed).
inline constexpr unsigned kCharsetOctets = 1;
// BLOB sub-type 1: text.
inline constexpr int kBlobSubtypeText = 1;

// What a column is, as copied from the statement's output metadata.
struct FbColumn {
  std::string name;  // the label the server reports (alias, or the field name)
  unsigned type = 0;
  int subType = 0;
  int scale = 0;  // negative: digits after the decimal point
  unsigned length = 0;
  unsigned charSet = 0;
  unsigned offset = 0;      // of the value in the message buffer
  unsigned nullOffset = 0;  // of the 16-bit null flag
};

// What date and time values are built against: the zone of the connection, and the moment whose
// offset and abbreviation a time of day without date is shown with.
struct FbTimeContext {
  std::shared_ptr<const TimeZone> zone;
  int64_t nowUnixSeconds = 0;
};

// The value of a column that is not NULL and not a BLOB, ARRAY or QUAD, read from the bytes at the
// column's offset. A type it does not know gives std::monostate.
DbValue fbColumnValue(const FbColumn& column, const unsigned char* data, const FbTimeContext& time);

// The same value handed to `visitor` as column `index`: CHAR and VARCHAR as views of their bytes,
// BIGINT without scale and DOUBLE PRECISION through their shortcuts, the rest as a DbValue made in
// `slot`. The slot is the caller's, reused from column to column: a visitor may leave without
// returning (an interpreter error unwinds it past this frame), so no value lives in this frame.
void fbVisitColumnValue(RowVisitor& visitor, int index, const FbColumn& column, const unsigned char* data,
                        const FbTimeContext& time, DbValue& slot);

// The bytes of a CHAR or VARCHAR value: a VARCHAR's stored length (at most the column's), a CHAR
// without its trailing blanks (but in the octets character set, where blanks are data).
std::string_view fbTextBytes(const FbColumn& column, const unsigned char* data);

// The parts of the conversion, for the types whose values tests build by hand.

// An integer stored with `scale` (0: plain; negative: that many fraction digits).
DbDecimal fbScaledDecimal(__int128 value, int scale);

// DATE (days since 1858-11-17), TIME (1/10000 s since midnight) and TIMESTAMP.
DbTime fbDate(int32_t date, const FbTimeContext& time);
DbTime fbTimeOfDay(uint32_t fraction, const FbTimeContext& time);
DbTime fbTimestamp(int32_t date, uint32_t fraction, const FbTimeContext& time);

// TIMESTAMP / TIME WITH TIME ZONE: the UTC date and time plus the server's zone id, and for the
// extended forms the offset in minutes that the server computed (`hasExtendedOffset`). Zone ids up to
// 2878 are fixed offsets (id - 1439 minutes); larger ids name regions, shown with the extended offset
// when there is one and in UTC otherwise. The zones have no abbreviation.
DbTime fbTimestampWithZone(int32_t utcDate, uint32_t utcFraction, uint16_t zoneId, bool hasExtendedOffset,
                           int16_t extendedOffset);
DbTime fbTimeWithZone(uint32_t utcFraction, uint16_t zoneId, bool hasExtendedOffset, int16_t extendedOffset);

// DECFLOAT(16) and DECFLOAT(34): IEEE 754 decimal64 / decimal128 in densely packed decimal encoding,
// read from `width` (8 or 16) little-endian bytes. Finite values give a DbDecimal; infinities and NaNs
// give the texts "+Inf", "-Inf" and "NaN".
DbValue fbDecFloat(const unsigned char* data, int width);

}  // namespace brevant
