// Column conversions from hand-made message bytes, including the types that only newer servers send.
#include "db/firebird/column_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace brevant {
namespace {

// The order must be that of the alternatives in DbValue, because kindOf casts the variant's index
// straight to this enum. Adding or moving an alternative there without doing the same here makes
// the kind checks compare the wrong names.
enum class Kind { Null, Int64, Narrow, Wide, Double, Float, Decimal, Text, Bytes, Bool, Time };

Kind kindOf(const DbValue& v) { return static_cast<Kind>(v.index()); }

// Copies the value in the byte order of the machine. The template argument sets the width, so
// callers name it: bytesOf<int16_t>(-5) gives two bytes, while a plain -5 would be an int and give
// four.
template <typename T>
std::vector<unsigned char> bytesOf(T value) {
  std::vector<unsigned char> out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

// Puts the parts end to end without padding, so the caller must list fields in the order and
// widths that the message has.
std::vector<unsigned char> concat(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Adds neither a length nor a terminator. Zero bytes inside the string are kept, because the
// string carries its own length.
std::vector<unsigned char> text(const std::string& s) { return {s.begin(), s.end()}; }

// A two-byte length goes in front of the characters, so "hi" takes four bytes. The column length
// given in the tables counts only the characters' bytes, not these two.
std::vector<unsigned char> varchar(const std::string& s) {
  return concat({bytesOf<uint16_t>(static_cast<uint16_t>(s.size())), text(s)});
}

// Firebird's day number (days since 1858-11-17) of a civil date.
int32_t fbDay(int year, int month, int day) {
  // daysFromCivilDate counts from 1970-01-01, which is day 40587 in Firebird's count. So
  // 1970-01-01 gives 40587 and 1858-11-17 gives 0; earlier dates are negative.
  return static_cast<int32_t>(daysFromCivilDate(year, month, day) + 40587);
}

// The clock counts ten-thousandths of a second since midnight. 13:45:30.1234 is 49530 seconds, so
// the result is 49530 * 10000 + 1234 = 495301234.
uint32_t fbClock(int h, int m, int s, int tenThousandths = 0) {
  return static_cast<uint32_t>(((h * 60 + m) * 60 + s) * 10000 + tenThousandths);
}

// A zone that can't be loaded fails the test but still returns UTC, so callers never get a null
// pointer and the remaining checks run.
std::shared_ptr<const TimeZone> zone(const std::string& name) {
  std::string error;
  auto z = TimeZone::load(name, error);
  EXPECT_TRUE(z) << name << ": " << error;
  return z ? z : TimeZone::utc();
}

// The kind is checked beside the text because the text alone can't tell the alternatives apart: -5
// reads the same from a narrow integer and from an int64_t.
struct Case {
  const char* what;
  unsigned type;
  int scale;
  unsigned length;
  unsigned charSet;
  std::vector<unsigned char> data;
  Kind kind;
  std::string text;  // formatDbValue of the result
};

TEST(FirebirdColumnValues, NumbersTextsAndBooleans) {
  FbTimeContext utc{TimeZone::utc(), 0};
  // Only the top bit is set, which is -2^127, the smallest value. The shift is done on the
  // unsigned type and the result is cast afterwards.
  __int128 minInt128 = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
  // The scale decides between integer and decimal: an INTEGER with scale 0 is Narrow, and with
  // scale -2 the stored 1250 becomes the decimal 12.5. A negative scale gives a decimal even when
  // the value is whole, as 3000 with -3 does. CHAR loses its trailing blanks, VARCHAR keeps them,
  // and OCTETS turns either into bytes with nothing trimmed. In the last row the stored length
  // claims 60000 bytes, but the column's length of 2 limits the result to "ab".
  const Case cases[] = {
      {"SMALLINT", fbtype::kSmallint, 0, 2, 0, bytesOf<int16_t>(-5), Kind::Narrow, "-5"},
      {"INTEGER", fbtype::kInteger, 0, 4, 0, bytesOf<int32_t>(2147483647), Kind::Narrow, "2147483647"},
      {"BIGINT", fbtype::kBigint, 0, 8, 0, bytesOf<int64_t>(std::numeric_limits<int64_t>::min()), Kind::Int64,
       "-9223372036854775808"},
      {"NUMERIC(4,1) as SMALLINT", fbtype::kSmallint, -1, 2, 0, bytesOf<int16_t>(-5), Kind::Decimal, "-0.5"},
      {"NUMERIC(9,2) as INTEGER", fbtype::kInteger, -2, 4, 0, bytesOf<int32_t>(1250), Kind::Decimal, "12.5"},
      {"NUMERIC(9,2) zero", fbtype::kInteger, -2, 4, 0, bytesOf<int32_t>(0), Kind::Decimal, "0"},
      {"NUMERIC(18,4) as BIGINT", fbtype::kBigint, -4, 8, 0,
       bytesOf<int64_t>(std::numeric_limits<int64_t>::min()), Kind::Decimal, "-922337203685477.5808"},
      {"DECIMAL(18,3) whole", fbtype::kBigint, -3, 8, 0, bytesOf<int64_t>(3000), Kind::Decimal, "3"},
      {"INT128", fbtype::kInt128, 0, 16, 0, bytesOf<__int128>(minInt128), Kind::Wide,
       "-170141183460469231731687303715884105728"},
      {"NUMERIC(38,2) as INT128", fbtype::kInt128, -2, 16, 0, bytesOf<__int128>(12345), Kind::Decimal, "123.45"},
      {"FLOAT", fbtype::kFloat, 0, 4, 0, bytesOf<float>(0.1f), Kind::Float, "0.1"},
      {"DOUBLE PRECISION", fbtype::kDouble, 0, 8, 0, bytesOf<double>(1e6), Kind::Double, "1e+06"},
      {"BOOLEAN true", fbtype::kBoolean, 0, 1, 0, {1}, Kind::Bool, "true"},
      {"BOOLEAN false", fbtype::kBoolean, 0, 1, 0, {0}, Kind::Bool, "false"},
      {"CHAR(5) trimmed", fbtype::kChar, 0, 5, 4, text("ab   "), Kind::Text, "ab"},
      {"CHAR(3) blanks only", fbtype::kChar, 0, 3, 4, text("   "), Kind::Text, ""},
      {"CHAR(4) leading blanks kept", fbtype::kChar, 0, 4, 4, text(" a  "), Kind::Text, " a"},
      {"CHAR(4) OCTETS untrimmed", fbtype::kChar, 0, 4, kCharsetOctets, text(std::string("a \0\0", 4)),
       Kind::Bytes, "[97 32 0 0]"},
      {"VARCHAR as stored", fbtype::kVarchar, 0, 10, 4, varchar("ab  "), Kind::Text, "ab  "},
      {"VARCHAR empty", fbtype::kVarchar, 0, 10, 4, varchar(""), Kind::Text, ""},
      {"VARCHAR OCTETS", fbtype::kVarchar, 0, 10, kCharsetOctets, varchar("hi"), Kind::Bytes, "[104 105]"},
      {"VARCHAR length beyond the column is cut", fbtype::kVarchar, 0, 2, 4,
       concat({bytesOf<uint16_t>(60000), text("abcd")}), Kind::Text, "ab"},
  };
  for (const Case& c : cases) {
    // A new column for each case keeps settings of one row from leaking into the next.
    FbColumn column;
    column.type = c.type;
    column.scale = c.scale;
    column.length = c.length;
    column.charSet = c.charSet;
    std::vector<unsigned char> data = c.data;
    data.resize(data.size() + 16);  // room for reads past short values
    DbValue value = fbColumnValue(column, data.data(), utc);
    EXPECT_EQ(kindOf(value), c.kind) << c.what;
    EXPECT_EQ(formatDbValue(value), c.text) << c.what;
  }
}

TEST(FirebirdColumnValues, DatesAndTimesInTheConnectionZone) {
  auto berlin = zone("Europe/Berlin");
  auto tokyo = zone("Asia/Tokyo");
  // "Today" for TIME values: a summer day, so Berlin shows its daylight saving offset.
  int64_t summer = daysFromCivilDate(2024, 7, 1) * 86400;
  // The second member is the moment that supplies the offset for TIME values, which have no date
  // of their own. DATE and TIMESTAMP use the offset of their own day: 2024-01-15 gives +0100
  // although this context stands in July.
  FbTimeContext inBerlin{berlin, summer};
  FbTimeContext inTokyo{tokyo, summer};
  FbTimeContext inUtc{TimeZone::utc(), summer};

  // The values are converted while the table is built, by calling the conversion functions
  // directly. Reading the same types from message bytes is left to the next test.
  struct TimeCase {
    const char* what;
    DbValue value;
    std::string text;
  };
  // Values with a time zone arrive in UTC and are shifted for display. An offset id is the offset
  // in minutes plus 1439: 1439 + 120 turns 10:00 into 12:00 +0200, and 1439 - 330 turns 01:00 into
  // 19:30 of the day before. A region id such as 65000 gives no offset by itself, so it comes from
  // the extended field, or the value stays in UTC. For a TIME the shift may leave the base day:
  // 23:30 plus an hour becomes 00:30 on 2 January of year 0.
  const TimeCase cases[] = {
      {"DATE in summer", fbDate(fbDay(2024, 5, 1), inBerlin), "2024-05-01 00:00:00 +0200 CEST"},
      {"DATE in winter", fbDate(fbDay(2024, 1, 15), inBerlin), "2024-01-15 00:00:00 +0100 CET"},
      {"DATE at Firebird's day 0", fbDate(0, inUtc), "1858-11-17 00:00:00 +0000 UTC"},
      {"DATE before standard time (local mean time)", fbDate(fbDay(1850, 1, 1), inBerlin),
       "1850-01-01 00:00:00 +0053 LMT"},
      {"DATE first", fbDate(fbDay(1, 1, 1), inUtc), "0001-01-01 00:00:00 +0000 UTC"},
      {"DATE last", fbDate(fbDay(9999, 12, 31), inTokyo), "9999-12-31 00:00:00 +0900 JST"},
      {"TIME with ten-thousandths", fbTimeOfDay(fbClock(13, 45, 30, 1234), inTokyo),
       "0000-01-01 13:45:30.1234 +0900 JST"},
      {"TIME takes today's offset", fbTimeOfDay(fbClock(8, 0, 0), inBerlin), "0000-01-01 08:00:00 +0200 CEST"},
      {"TIME in winter", fbTimeOfDay(fbClock(8, 0, 0), FbTimeContext{berlin, daysFromCivilDate(2024, 1, 1) * 86400}),
       "0000-01-01 08:00:00 +0100 CET"},
      {"TIMESTAMP", fbTimestamp(fbDay(2024, 5, 1), fbClock(12, 0, 0, 5000), inBerlin),
       "2024-05-01 12:00:00.5 +0200 CEST"},
      {"TIMESTAMP smallest fraction", fbTimestamp(fbDay(2024, 5, 1), fbClock(0, 0, 0, 1), inUtc),
       "2024-05-01 00:00:00.0001 +0000 UTC"},
      {"TIMESTAMP in the spring gap moves forward", fbTimestamp(fbDay(2024, 3, 31), fbClock(2, 30, 0), inBerlin),
       "2024-03-31 03:30:00 +0200 CEST"},
      {"TIMESTAMP in the autumn overlap takes standard time",
       fbTimestamp(fbDay(2024, 10, 27), fbClock(2, 30, 0), inBerlin), "2024-10-27 02:30:00 +0100 CET"},
      {"TIMESTAMP past the zone file's table (rule text)",
       fbTimestamp(fbDay(2100, 7, 1), fbClock(12, 0, 0), inBerlin), "2100-07-01 12:00:00 +0200 CEST"},
      {"TIMESTAMP WITH TIME ZONE, offset id",
       fbTimestampWithZone(fbDay(2024, 5, 1), fbClock(10, 0, 0), 1439 + 120, false, 0),
       "2024-05-01 12:00:00 +0200 +0200"},
      {"TIMESTAMP WITH TIME ZONE, negative offset id",
       fbTimestampWithZone(fbDay(2024, 5, 1), fbClock(1, 0, 0), 1439 - 330, false, 0),
       "2024-04-30 19:30:00 -0530 -0530"},
      {"TIMESTAMP WITH TIME ZONE, region with extended offset",
       fbTimestampWithZone(fbDay(2024, 5, 1), fbClock(10, 0, 0), 65000, true, 120),
       "2024-05-01 12:00:00 +0200 +0200"},
      {"TIMESTAMP WITH TIME ZONE, region without offset shows UTC",
       fbTimestampWithZone(fbDay(2024, 5, 1), fbClock(10, 0, 0, 1), 65000, false, 0),
       "2024-05-01 10:00:00.0001 +0000 UTC"},
      {"TIME WITH TIME ZONE crossing midnight", fbTimeWithZone(fbClock(23, 30, 0), 1439 + 60, false, 0),
       "0000-01-02 00:30:00 +0100 +0100"},
      {"TIME WITH TIME ZONE, extended", fbTimeWithZone(fbClock(10, 0, 0), 65535, true, -60),
       "0000-01-01 09:00:00 -0100 -0100"},
  };
  for (const TimeCase& c : cases) EXPECT_EQ(formatDbValue(c.value), c.text) << c.what;
}

TEST(FirebirdColumnValues, TimeColumnsReadTheirBytes) {
  FbTimeContext tokyo{zone("Asia/Tokyo"), 0};
  FbColumn column;
  column.type = fbtype::kTimestamp;
  // Four bytes of day number come first, then four bytes of clock.
  auto data = concat({bytesOf<int32_t>(fbDay(2024, 5, 1)), bytesOf<uint32_t>(fbClock(1, 2, 3, 4))});
  EXPECT_EQ(formatDbValue(fbColumnValue(column, data.data(), tokyo)), "2024-05-01 01:02:03.0004 +0900 JST");

  column.type = fbtype::kTimestampTzEx;
  // After day and clock come the zone id and the explicit offset in minutes, two bytes each. The
  // value brings its own offset, so the Tokyo context has no effect: 10:00 with -120 becomes
  // 08:00.
  data = concat({bytesOf<int32_t>(fbDay(2024, 5, 1)), bytesOf<uint32_t>(fbClock(10, 0, 0)),
                 bytesOf<uint16_t>(65000), bytesOf<int16_t>(-120)});
  EXPECT_EQ(formatDbValue(fbColumnValue(column, data.data(), tokyo)), "2024-05-01 08:00:00 -0200 -0200");

  column.type = fbtype::kTimeTz;
  // A TIME has no day number, so the clock is at the start. The id 1439 means an offset of zero,
  // and the zone is then named +0000 rather than UTC.
  data = concat({bytesOf<uint32_t>(fbClock(10, 0, 0)), bytesOf<uint16_t>(1439), bytesOf<int16_t>(0)});
  EXPECT_EQ(formatDbValue(fbColumnValue(column, data.data(), tokyo)), "0000-01-01 10:00:00 +0000 +0000");
}

TEST(FirebirdColumnValues, DecFloatFromDenselyPackedDecimal) {
  // The bits are held as one number whatever the width, and an 8-byte value uses just the low
  // half.
  struct DecCase {
    const char* what;
    int width;
    unsigned __int128 bits;
    Kind kind;
    std::string text;
  };
  // C++ has no 128-bit literals, so the number is put together from two halves. The shift binds
  // tighter than the "|".
  auto hex128 = [](uint64_t high, uint64_t low) { return static_cast<unsigned __int128>(high) << 64 | low; };
  // Each group of three digits is packed into ten bits: 0x3D0 stands for 750, which with exponent
  // -2 is -7.50 and prints as -7.5. The largest decimal64 has sixteen nines and exponent 369,
  // hence the 369 zeros. Infinities and NaN have no decimal form and come out as text. Negative
  // zero loses its sign here, unlike a double, which prints -0.
  const DecCase cases[] = {
      {"decimal64 1", 8, 0x2238000000000001ull, Kind::Decimal, "1"},
      {"decimal64 -7.50", 8, 0xA2300000000003D0ull, Kind::Decimal, "-7.5"},
      {"decimal64 123 (plain declet)", 8, 0x22380000000000A3ull, Kind::Decimal, "123"},
      {"decimal64 888 (all-large declet)", 8, 0x223800000000006Eull, Kind::Decimal, "888"},
      {"decimal64 largest", 8, 0x77FCFF3FCFF3FCFFull, Kind::Decimal,
       "9999999999999999" + std::string(369, '0')},
      {"decimal64 zero", 8, 0x2238000000000000ull, Kind::Decimal, "0"},
      {"decimal64 negative zero", 8, 0xA238000000000000ull, Kind::Decimal, "0"},
      {"decimal64 +infinity", 8, 0x7800000000000000ull, Kind::Text, "+Inf"},
      {"decimal64 -infinity", 8, 0xF800000000000000ull, Kind::Text, "-Inf"},
      {"decimal64 NaN", 8, 0x7C00000000000000ull, Kind::Text, "NaN"},
      {"decimal64 signalling NaN", 8, 0x7E00000000000000ull, Kind::Text, "NaN"},
      {"decimal128 1", 16, hex128(0x2208000000000000ull, 1), Kind::Decimal, "1"},
      {"decimal128 -7.50", 16, hex128(0xA207800000000000ull, 0x3D0), Kind::Decimal, "-7.5"},
      {"decimal128 +infinity", 16, hex128(0x7800000000000000ull, 0), Kind::Text, "+Inf"},
  };
  for (const DecCase& c : cases) {
    unsigned char data[16];
    // Writes the lowest byte first, so for the value 1 the first byte is 1 and the sign is in the
    // last one. For decimal64 the bytes from 8 on stay unset, so the conversion must not read
    // beyond the width.
    for (int i = 0; i < c.width; ++i) data[i] = static_cast<unsigned char>(c.bits >> (8 * i));
    DbValue value = fbDecFloat(data, c.width);
    EXPECT_EQ(kindOf(value), c.kind) << c.what;
    EXPECT_EQ(formatDbValue(value), c.text) << c.what;

    FbColumn column;
    // The type names count decimal digits, not bytes: 16 digits take 8 bytes and 34 digits take
    // 16. This second pass checks that the column type alone selects the right width.
    column.type = c.width == 8 ? fbtype::kDecFloat16 : fbtype::kDecFloat34;
    EXPECT_EQ(formatDbValue(fbColumnValue(column, data, FbTimeContext{TimeZone::utc(), 0})), c.text) << c.what;
  }
}

}  // namespace
}  // namespace brevant
