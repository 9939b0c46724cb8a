// Test helper: a RowVisitor that writes down how a cursor handed over each column (which call, and
// the value it stands for), so tests can check a driver's shortcuts against the values it reads.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "db/row_cursor.h"

namespace brevant::testing {

class RecordingVisitor : public RowVisitor {
 public:
  // "<column> <call> <kind> <formatDbValue text>" per visited column, e.g. "0 integer int64 42".
  std::vector<std::string> lines;
  // The value each visit stands for, by column; NULL where nothing was visited.
  std::vector<DbValue> values;

  explicit RecordingVisitor(size_t columnCount) : values(columnCount) {}

  void value(int column, const DbValue& v) override { note(column, "value", v); }
  void integer(int column, int64_t v) override { note(column, "integer", v); }
  void real(int column, double v) override { note(column, "real", v); }
  void text(int column, std::string_view v) override { note(column, "text", std::string(v)); }
  void bytes(int column, std::string_view v) override { note(column, "bytes", DbBytes{std::string(v)}); }

 private:
  void note(int column, const char* call, const DbValue& v) {
    static const char* const kKinds[] = {"null",  "int64", "narrow", "wide", "double", "float",
                                         "decimal", "text", "bytes",  "bool", "time"};
    static_assert(std::size(kKinds) == std::variant_size_v<DbValue>);
    lines.push_back(std::to_string(column) + " " + call + " " + kKinds[v.index()] + " " + formatDbValue(v));
    if (static_cast<size_t>(column) < values.size()) values[static_cast<size_t>(column)] = v;
  }
};

// The rows left in `cursor` as a RecordingVisitor writes them down, each row checked on the way to
// stand for the same values as readRow gives.
inline std::vector<std::vector<std::string>> recordedRows(RowCursor& cursor) {
  std::vector<std::vector<std::string>> rows;
  std::vector<DbValue> read;
  while (cursor.next()) {
    RecordingVisitor visitor(cursor.columnCount());
    cursor.visitRow(visitor);
    cursor.readRow(read);
    EXPECT_EQ(read, visitor.values) << "row " << rows.size() + 1;
    rows.push_back(visitor.lines);
  }
  return rows;
}

}  // namespace brevant::testing
