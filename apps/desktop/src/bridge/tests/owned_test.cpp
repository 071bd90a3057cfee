/*
 * Checks that an entry in Owned can be found or taken only by a caller with the same window, view
 * and origin as its maker. The steps share one entry, so their order matters.
 */
#include "bridge/owned.h"

#include <gtest/gtest.h>

namespace bridge {
namespace {

using desktop_main::Caller;

TEST(Owned, OnlyTheMakingPageNamesItsIds) {
  Owned<std::string> fetches;
  const Caller maker{"main", "main", "https://a.example/notes"};
  fetches.add(7, maker_of(maker), "fetch 7");
  struct Row {
    Caller caller;
    bool own;
  };
  const Row rows[] = {
      {{"main", "main", "https://a.example/other?x=1"}, true},
      {{"page-1", "page-1", "https://a.example/notes"}, false},
      {{"main", "main", "https://b.example/notes"}, false},
      {{"main", "main", "https://a.example:444/notes"}, false},
      {{"main", "main", "app://localhost/index.html"}, false},
      {{"main", "card-term", "https://a.example/notes"}, false},
  };
  // The refused take() calls must leave the entry in place, because the maker takes it after the
  // loop.
  for (const auto& r : rows) {
    EXPECT_EQ(fetches.find(7, maker_of(r.caller)).has_value(), r.own) << r.caller.url;
    if (!r.own) {
      EXPECT_FALSE(fetches.take(7, maker_of(r.caller))) << r.caller.url;
    }
  }
  EXPECT_FALSE(fetches.find(8, maker_of(maker)));
  // about:blank has an opaque origin, which is written as "null".
  EXPECT_EQ(maker_of(Caller{"main", "main", "about:blank"}).origin, "null");
  EXPECT_EQ(fetches.take(7, maker_of(maker)), "fetch 7");
  // Taking removes the entry, so the same id gives nothing the second time, even to its maker.
  EXPECT_FALSE(fetches.take(7, maker_of(maker)));
  fetches.add(9, maker_of(maker), "fetch 9");
  fetches.remove(9);
  EXPECT_FALSE(fetches.find(9, maker_of(maker)));
}

}  // namespace
}  // namespace bridge
