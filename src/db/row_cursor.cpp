/*
 * Supplies the default routes of the row visitor and a collector that keeps a row as values. Each
 * shortcut wraps its argument in a DbValue and passes it to value(), so a visitor needs to
 * implement only that one.
 */
#include "db/row_cursor.h"

namespace brevant {

void RowVisitor::integer(int column, int64_t value) { this->value(column, DbValue(value)); }

void RowVisitor::real(int column, double value) { this->value(column, DbValue(value)); }

void RowVisitor::text(int column, std::string_view text) { value(column, DbValue(std::string(text))); }

void RowVisitor::bytes(int column, std::string_view bytes) { value(column, DbBytes{std::string(bytes)}); }

namespace {

// Keeps every value in its column's slot.
class RowCollector final : public RowVisitor {
 public:
  explicit RowCollector(std::vector<DbValue>& row) : row_(row) {}

  void value(int column, const DbValue& value) override { slot(column) = value; }
  void integer(int column, int64_t value) override { slot(column) = value; }
  void real(int column, double value) override { slot(column) = value; }
  void text(int column, std::string_view text) override { slot(column) = std::string(text); }

 private:
  DbValue& slot(int column) {
    auto index = static_cast<size_t>(column);
    // Grows the row rather than writing past its end if a driver visits a column beyond
    // columnCount().
    if (index >= row_.size()) row_.resize(index + 1);
    return row_[index];
  }

  std::vector<DbValue>& row_;
};

}  // namespace

void RowCursor::readRow(std::vector<DbValue>& row) {
  // Clears the previous row first, because visitRow skips NULL columns and their slots would
  // otherwise keep old values.
  row.assign(columnCount(), DbValue{});
  RowCollector collector(row);
  visitRow(collector);
}

}  // namespace brevant
