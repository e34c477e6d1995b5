// What the page hears of files dragged onto the window: local paths of file: URIs, as text.
#include <gtest/gtest.h>

#include "shell/file_drops.hpp"

namespace vornix::shell {
namespace {

TEST(FileDrops, LocalPathsOfTheUriListReachThePageAsText) {
  EXPECT_EQ(dropped_paths({"file:///home/s/%EB%B3%B4%EA%B3%A0%EC%84%9C.txt", "https://example.com/a.txt",
                           "file:///tmp/a%20b%22.csv", "file://otherhost/x", "file:///tmp/bad%FF.txt", "not a uri"}),
            (std::vector<std::string>{"/home/s/보고서.txt", "/tmp/a b\".csv", "/tmp/bad\xff.txt"}));
  EXPECT_EQ(drag_drop_payload("drop", {"/tmp/a b\".csv", "/tmp/<img onerror=x>.png", "/tmp/bad\xff.txt"}),
            R"({"type":"drop","paths":["/tmp/a b\".csv","/tmp/<img onerror=x>.png","/tmp/bad)"
            "\uFFFD"
            R"(.txt"]})");
  EXPECT_EQ(drag_drop_payload("leave", {}), R"({"type":"leave","paths":[]})");
}

}  // namespace
}  // namespace vornix::shell
