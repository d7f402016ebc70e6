/*
 * Checks a variant type through a derived family: access by type and index, visiting, copying,
 * moving, assignment and a construction that throws. One alternative counts its living instances
 * and another can refuse to be built. The lifetime tests reset that shared count, work inside a
 * block, and expect zero once the block has destroyed its variants.
 */
#include "base/flat_variant.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wexo {
namespace {

// Counts the values alive, so that every alternative made is destroyed exactly once.
struct Counted {
  static inline int alive = 0;
  std::string text;
  explicit Counted(std::string t = {}) : text(std::move(t)) { ++alive; }
  Counted(const Counted& o) : text(o.text) { ++alive; }
  // A moved-from object still counts as alive, because its destructor will run and take one off.
  Counted(Counted&& o) noexcept : text(std::move(o.text)) { ++alive; }
  // Assignment creates and destroys no object, so the count needs no change here.
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) noexcept = default;
  ~Counted() { --alive; }
  bool operator==(const Counted&) const = default;
};

// A value whose making can fail.
struct Fragile {
  int n = 0;
  explicit Fragile(int v) : n(v) {
    // Throwing here means the object never came to exist, so no destructor runs for it.
    if (v < 0) throw std::runtime_error("refused");
  }
  bool operator==(const Fragile&) const = default;
};

struct Unit {
  bool operator==(const Unit&) const = default;
};

// A family derives from the variant, as the message families do.
struct Family : FlatVariant<Unit, Counted, std::vector<int>, Fragile> {
  using FlatVariant::FlatVariant;
  // Inheriting constructors leaves out the default one, so it is declared here; it starts with the
  // first alternative, Unit.
  Family() = default;
};

TEST(FlatVariant, HoldsOneAlternativeAndReachesItByTypeOrIndex) {
  Family v;
  EXPECT_EQ(v.index(), 0u);
  EXPECT_TRUE(holds_alternative<Unit>(v));

  v = Counted("a");
  EXPECT_EQ(v.index(), 1u);
  ASSERT_NE(get_if<Counted>(&v), nullptr);
  EXPECT_EQ(get_if<Counted>(&v)->text, "a");
  EXPECT_EQ(get_if<1>(&v), get_if<Counted>(&v));
  EXPECT_EQ(get_if<std::vector<int>>(&v), nullptr);
  EXPECT_THROW(get<std::vector<int>>(v), std::bad_variant_access);
  EXPECT_EQ(get<Counted>(std::as_const(v)).text, "a");
  // From an rvalue the alternative is moved out.
  Counted taken = get<Counted>(std::move(v));
  EXPECT_EQ(taken.text, "a");

  const Family list(std::vector<int>{1, 2});
  EXPECT_EQ(visit([](const auto& alt) -> std::size_t {
              // The generic visitor is compiled for every alternative, so the size call must sit
              // behind a compile-time test.
              if constexpr (std::is_same_v<std::remove_cvref_t<decltype(alt)>, std::vector<int>>) return alt.size();
              return 0;
            },
            list),
            2u);
}

TEST(FlatVariant, CopiesMovesAndAssignsDestroyEachValueOnce) {
  Counted::alive = 0;
  {
    Family a(Counted("x"));
    Family b = a;
    Family c = std::move(b);
    EXPECT_EQ(get<Counted>(c).text, "x");
    Family d(std::vector<int>{7});
    d = a;  // another alternative: the vector goes, a copy of the text comes
    EXPECT_EQ(get<Counted>(d).text, "x");
    const Family& itself = d;
    // The const reference selects copy assignment with source and target the same object;
    // destroying the held value before copying it would lose the text.
    d = itself;  // to itself: unchanged
    EXPECT_EQ(get<Counted>(d).text, "x");
    a = Unit{};
    EXPECT_TRUE(holds_alternative<Unit>(a));
    EXPECT_TRUE(c == d);
    EXPECT_FALSE(c == a);
    EXPECT_FALSE(Family(Counted("y")) == c);
    // At least c and d hold a counted value here, so the zero expected after the block shows that
    // destructors ran.
    EXPECT_GT(Counted::alive, 0);
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST(FlatVariant, AnEmplaceThatThrowsKeepsTheValueHeld) {
  Counted::alive = 0;
  {
    Family v(Counted("kept"));
    // The negative number makes the constructor throw during the replacement, and the old value
    // must still be there, readable and counted once.
    EXPECT_THROW(v.emplace<Fragile>(-1), std::runtime_error);
    ASSERT_TRUE(holds_alternative<Counted>(v));
    EXPECT_EQ(get<Counted>(v).text, "kept");
    EXPECT_EQ(v.emplace<Fragile>(3).n, 3);
    EXPECT_EQ(get<3>(v).n, 3);
  }
  EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
}  // namespace wexo
