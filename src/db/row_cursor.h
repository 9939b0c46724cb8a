// How the rows of a database query reach their reader: a driver exposes its open query as a RowCursor,
// and the reader hands a RowVisitor to it for each row. The cursor passes every non-NULL column on as
// a view where it can (integers, doubles, texts and bytes straight from the engine's buffers), so a
// reader that turns values into something else (script values, texts) costs no copy per value.
// A cursor belongs to one caller at a time, on that caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_value.h"

namespace brevant {

// Receives the columns of one row. `column` counts from 0 in the order of RowCursor::columnNames.
// A driver calls value() for any kind of value, or one of the shortcuts below for the kind it names;
// a shortcut means the same as value() with that DbValue. Views are valid only during the call.
class RowVisitor {
 public:
  virtual ~RowVisitor() = default;

  // A column that is not NULL (NULL columns are not visited).
  virtual void value(int column, const DbValue& value) = 0;

  virtual void integer(int column, int64_t value);         // an int64_t
  virtual void real(int column, double value);              // a double
  virtual void text(int column, std::string_view text);     // a std::string
  virtual void bytes(int column, std::string_view bytes);   // a DbBytes
};

// An open query positioned before its first row. The caller that made it also closes it; readers only
// read.
class RowCursor {
 public:
  virtual ~RowCursor() = default;

  // The column names as the engine reports them (aliases when given), in column order.
  virtual std::vector<std::string> columnNames() = 0;
  // The number of columns, without making their names.
  virtual size_t columnCount() = 0;

  // Moves to the next row. Returns false at the end of the rows and also when moving failed (the
  // driver then remembers the failure for its own caller).
  virtual bool next() = 0;

  // Hands each non-NULL column of the current row to `visitor`, in column order. A column that could
  // not be read is passed over like a NULL (the driver remembers the failure).
  virtual void visitRow(RowVisitor& visitor) = 0;

  // The current row as values: `row` resized to the column count, NULL (std::monostate) for every
  // column that visitRow passes over. For readers that keep the values.
  void readRow(std::vector<DbValue>& row);
};

}  // namespace brevant
