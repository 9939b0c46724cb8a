// Time zones for the date and time values of Firebird queries: the zone rules read from the system's
// zoneinfo files (TZif, with the POSIX rule at their end for times past the last transition), the
// process's local zone (from TZ, else /etc/localtime), and the turn of a zone-less wall-clock time into
// a DbTime with the zone's offset and abbreviation.
//
// A TimeZone is immutable once built: any thread may use one at the same time. load() reads a file on
// every call; local() is built once per process, on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/civil_date.h"
#include "db/db_value.h"

namespace brevant {

class TimeZone {
 public:
  // The offset and abbreviation in force over [start, end) (Unix seconds; open-ended periods use the
  // int64 limits).
  struct Period {
    std::string abbreviation;
    int offsetSeconds = 0;
    int64_t start = INT64_MIN;
    int64_t end = INT64_MAX;
    bool daylightSaving = false;
  };

  // UTC: offset 0, abbreviation "UTC".
  static std::shared_ptr<const TimeZone> utc();

  // The zone of this process: TZ unset reads /etc/localtime; TZ empty is UTC; TZ "name" or ":name" reads
  // name below the zoneinfo folders, or the file itself when it is an absolute path; a zone that cannot
  // be read is UTC.
  static std::shared_ptr<const TimeZone> local();

  // The zone called `name`: "" and "UTC" are UTC, "Local" is local(); other names are files below
  // $ZONEINFO or the system's zoneinfo folders. Names holding "..", or starting with "/" or "\", are
  // refused. Returns nullptr and sets `error` when no zone can be read.
  static std::shared_ptr<const TimeZone> load(const std::string& name, std::string& error);

  // Builds a zone from the bytes of a TZif file. Returns nullptr and sets `error` when they are not a
  // valid TZif file.
  static std::shared_ptr<const TimeZone> fromTzif(std::string name, std::string_view data,
                                                  std::string& error);

  const std::string& name() const { return name_; }

  // The period that contains `unixSeconds`.
  Period lookup(int64_t unixSeconds) const;

  // The instant `unixSeconds` + `nanosecond` seen in this zone.
  DbTime at(int64_t unixSeconds, int nanosecond = 0) const;

  // The zone's reading of a wall-clock time given without zone. A time that the zone skips (a daylight
  // saving gap) or sees twice is settled the way the offset in force just before it suggests: the
  // offset found for the wall time read as UTC is tried first and corrected once when the resulting
  // instant lies outside that offset's period.
  DbTime atWallClock(int64_t year, int month, int day, int hour, int minute, int second,
                     int nanosecond) const;

 private:
  struct ZoneType {
    std::string abbreviation;
    int offsetSeconds = 0;
    bool daylightSaving = false;
  };
  struct Transition {
    int64_t when = 0;
    uint8_t type = 0;
  };

  struct Rule;  // the POSIX TZ text that continues the table, parsed once

  int firstTypeIndex() const;

  std::string name_;
  std::vector<ZoneType> types_;
  std::vector<Transition> transitions_;
  std::shared_ptr<const Rule> rule_;  // nullptr: none, or one that cannot be read
};

}  // namespace brevant
