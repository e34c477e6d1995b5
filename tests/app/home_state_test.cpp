/*
 * Checks the JSON text of the home records and the reads of a fresh or broken HomeState. Records
 * are compared as whole strings, so field order and explicit nulls count. State goes in through a
 * locked write and comes back through the read helpers.
 */
#include "app/home_state.hpp"

#include <gtest/gtest.h>

namespace vornix::app {
namespace {

TEST(HomeState, RecordsSerialiseInDeclarationOrder) {
  CurrentProject p{"p1", "이름", "https://x.example", std::nullopt, "home"};
  EXPECT_EQ(to_json_text(p), R"({"id":"p1","name":"이름","server":"https://x.example","activity":null,"view":"home"})");
  p.activity = ActivityRef{"a1", "A"};
  p.view = "workspace";
  EXPECT_EQ(
      to_json_text(p),
      R"({"id":"p1","name":"이름","server":"https://x.example","activity":{"id":"a1","name":"A"},"view":"workspace"})");
  EXPECT_EQ(to_json_text(std::optional<CurrentProject>()), "null");

  auto r = reject_link("invalid project id");
  EXPECT_EQ(r.notice, "링크를 열 수 없어요 (invalid project id)");
  EXPECT_EQ(to_json_text(r), R"j({"error":"invalid project id","notice":"링크를 열 수 없어요 (invalid project id)"})j");
}

TEST(HomeState, StartsEmptyAndBrokenLocksReadAsNone) {
  HomeState s;
  EXPECT_FALSE(read_current(s));
  EXPECT_FALSE(read_rejection(s));
  (void)s.rejection.write([](auto& v) { v = reject_link("x"); });
  // A rejection is already stored here, so the empty read comes from the broken lock.
  s.rejection.poison();
  EXPECT_FALSE(read_rejection(s));
}

}  // namespace
}  // namespace vornix::app
