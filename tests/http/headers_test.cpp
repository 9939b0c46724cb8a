// The header map at every size: a small map scans its fields, a large one finds names through an index.
// Both must answer exactly alike, keep the order in which names were first added, and survive removal,
// clearing for reuse and copying.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "http/headers.h"

namespace {

// The map as a plain list: the behaviour the header map must show, without any index.
class ReferenceHeaders {
 public:
  void set(const std::string& name, const std::string& value) {
    auto* f = find(name);
    if (f) f->second = {value};
    else fields_.push_back({http::canonicalHeaderKey(name), {value}});
  }
  void add(const std::string& name, const std::string& value) {
    auto* f = find(name);
    if (f) f->second.push_back(value);
    else fields_.push_back({http::canonicalHeaderKey(name), {value}});
  }
  void del(const std::string& name) {
    auto* f = find(name);
    if (f) fields_.erase(fields_.begin() + (f - fields_.data()));
  }
  const std::vector<std::string>* values(const std::string& name) {
    auto* f = find(name);
    return f ? &f->second : nullptr;
  }
  const auto& fields() const { return fields_; }

 private:
  std::pair<std::string, std::vector<std::string>>* find(const std::string& name) {
    std::string key = http::canonicalHeaderKey(name);
    for (auto& f : fields_)
      if (f.first == key) return &f;
    return nullptr;
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> fields_;
};

void expectSame(const http::Headers& h, const ReferenceHeaders& want, const std::string& step) {
  ASSERT_EQ(h.fields().size(), want.fields().size()) << step;
  for (size_t i = 0; i < want.fields().size(); ++i) {
    EXPECT_EQ(h.fields()[i].name, want.fields()[i].first) << step << ", field " << i;
    EXPECT_EQ(h.fields()[i].values, want.fields()[i].second) << step << ", field " << i;
  }
}

// A name of the pool in a random spelling: letter case varies, and some names are not valid field
// names, which only their exact spelling finds.
std::string spelling(std::mt19937& random, int index) {
  std::string name = index % 7 == 0 ? "bad name " + std::to_string(index) : "x-name-" + std::to_string(index);
  for (char& c : name)
    if (random() % 2) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

TEST(HeadersIndex, AnswersAsAPlainListAtEverySize) {
  std::mt19937 random(12);
  http::Headers h;
  ReferenceHeaders want;
  for (int round = 0; round < 3; ++round) {
    // Grow past the size where the index is built, shrink below it, grow again.
    const int pool = round == 1 ? 20 : 400;
    for (int step = 0; step < 4000; ++step) {
      std::string name = spelling(random, static_cast<int>(random() % pool));
      std::string value = std::to_string(step);
      std::string label = "round " + std::to_string(round) + " step " + std::to_string(step) + " " + name;
      switch (random() % 6) {
        case 0: h.set(name, value), want.set(name, value); break;
        case 1: h.del(name), want.del(name); break;
        default: h.add(name, value), want.add(name, value); break;
      }
      std::string probe = spelling(random, static_cast<int>(random() % pool));
      const std::vector<std::string>* got = h.values(probe);
      const std::vector<std::string>* expected = want.values(probe);
      ASSERT_EQ(got != nullptr, expected != nullptr) << label << ", probe " << probe;
      if (got) {
        EXPECT_EQ(*got, *expected) << label << ", probe " << probe;
      }
      EXPECT_EQ(h.has(probe), expected != nullptr) << label;
      EXPECT_EQ(h.get(probe), expected ? expected->front() : "") << label;
      if (step % 500 == 0) expectSame(h, want, label);
    }
    expectSame(h, want, "end of round " + std::to_string(round));
    // Deleting every name in turn, the last first, keeps the others where they are.
    if (round == 1) {
      while (!want.fields().empty()) {
        std::string name = want.fields().back().first;
        h.del(name);
        want.del(name);
        ASSERT_FALSE(h.has(name)) << name;
      }
      expectSame(h, want, "after deleting everything");
    }
  }
}

TEST(HeadersIndex, ClearedAndCopiedMapsStayIndependentAndCorrect) {
  http::Headers h;
  for (int i = 0; i < 1000; ++i) h.add("name-" + std::to_string(i), "v");
  http::Headers copy = h;
  h.clear();
  EXPECT_TRUE(h.empty());
  EXPECT_FALSE(h.has("Name-5"));
  // Reused for a smaller request: only its own fields are found.
  h.add("content-type", "text/plain");
  h.add("Name-5", "again");
  EXPECT_EQ(h.fields().size(), 2u);
  EXPECT_EQ(h.get("NAME-5"), "again");
  EXPECT_EQ(h.get("name-6"), "");
  // The copy still holds the thousand fields, in order, each found under any spelling.
  ASSERT_EQ(copy.fields().size(), 1000u);
  EXPECT_EQ(copy.fields()[999].name, "Name-999");
  EXPECT_EQ(copy.get("NAME-999"), "v");
  copy.del("name-0");
  EXPECT_EQ(copy.fields().front().name, "Name-1");
  EXPECT_EQ(copy.values("name-999")->size(), 1u);
  copy.add("name-999", "w");
  EXPECT_EQ(copy.fields().back().values, (std::vector<std::string>{"v", "w"}));
}

// A request head may carry a hundred thousand distinct names: adding and finding them all must take
// about as long as reading them (with a scan per name this took half a minute).
TEST(HeadersIndex, HoldsAHundredThousandNames) {
  http::Headers h;
  const int count = 131000;
  for (int i = 0; i < count; ++i) h.add("n" + std::to_string(i), "");
  ASSERT_EQ(h.fields().size(), static_cast<size_t>(count));
  for (int i = 0; i < count; i += 997) EXPECT_TRUE(h.has("N" + std::to_string(i))) << i;
  EXPECT_FALSE(h.has("n" + std::to_string(count)));
  EXPECT_EQ(h.fields()[count - 1].name, "N" + std::to_string(count - 1));
}

}  // namespace
