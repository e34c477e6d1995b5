#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/engine/log_scan.hpp"
#include "support/temp_dir.hpp"

using namespace vornix::agent;
using vornix::test::TempDir;

using Lines = std::vector<std::string>;

TEST(ChecksTest, ErrorLineTable) {
  struct Case {
    const char* line;
    bool found;
  };
  const Case cases[] = {
      {"Found 0 errors. Watching for file changes.", false},
      {"error TS2304: Cannot find name 'foo'.", true},
      {"ERROR in ./src/App.tsx", true},
      {"errors: 0", false},
      {"Errors: 0 found", false},
      {"no errors", false},
      {"warning: unused variable", false},
      {"Module not found: Can't resolve './x'", true},
      {"Failed to compile.", true},
      {"Unhandled Rejection (TypeError)", true},
      {"ENOENT: no such file", true},
      {"TypeError: x is undefined", false},  // no word boundary before "Error"
      {"빌드error", false},                  // Hangul letters are word characters
      {"빌드 error", true},
      {"exception", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_error_line(c.line), c.found) << c.line;
}

TEST(ChecksTest, ScanTextsLabelsMarksAndRepeats) {
  std::string old_part = "error: before the mark\n";
  std::string dev = old_part +
                    "  ok line\r\nerror TS1: bad\r\n\n   \nerror TS1: bad\nwarning\n\xC2\xA0"
                    "failed here\xC2\xA0\n";
  std::string browser = "Uncaught exception in page\nerror TS1: bad";
  EXPECT_EQ(scan_log_texts(dev, old_part.size(), browser, 0),
            (Lines{"[dev server] error TS1: bad", "[dev server] failed here", "[page] Uncaught exception in page",
                   "[page] error TS1: bad"}));
  // A log now shorter than its mark was emptied or replaced: read from its start.
  EXPECT_EQ(scan_log_texts("", 0, "cannot load\n", 1000), (Lines{"[page] cannot load"}));
  // Invalid bytes are replaced, not refused.
  EXPECT_EQ(scan_log_texts("error \xFF\n", 0, "", 0), (Lines{"[dev server] error \xEF\xBF\xBD"}));
}

TEST(ChecksTest, ScanKeepsFourteenLinesOfFourHundredCharacters) {
  std::string repeated;
  for (int i = 0; i < 30; ++i) repeated += "error: same thing\n";
  EXPECT_EQ(scan_log_texts(repeated, 0, "", 0).size(), 1u);

  std::string dev, browser;
  for (int i = 0; i < 10; ++i) dev += "error " + std::to_string(i) + "\n";
  for (int i = 10; i < 20; ++i) browser += "error " + std::to_string(i) + "\n";
  Lines found = scan_log_texts(dev, 0, browser, 0);
  ASSERT_EQ(found.size(), 14u);
  EXPECT_EQ(found[0], "[dev server] error 0");
  EXPECT_EQ(found[9], "[dev server] error 9");
  EXPECT_EQ(found[13], "[page] error 13");

  // Kept texts are the first 400 characters, and repeats are judged on them.
  std::string head = "error " + std::string(394, 'x');
  std::string long_line = head + "y\n" + head + "z\n";
  EXPECT_EQ(scan_log_texts(long_line, 0, "", 0), (Lines{"[dev server] " + head}));
  std::string korean = "error ";
  for (int i = 0; i < 500; ++i) korean += "가";
  Lines cut = scan_log_texts(korean, 0, "", 0);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].size(), std::string("[dev server] ").size() + 6 + 394 * 3);
}

TEST(ChecksTest, FilesAreReadInPiecesFromTheirMarks) {
  TempDir dir;
  // Noise beyond one read piece, with the error line crossing a piece boundary.
  std::string noise;
  while (noise.size() < 64 * 1024 - 5) noise += "compiled ok\n";
  noise.resize(64 * 1024 - 5);
  noise.back() = '\n';
  std::string dev = "error: old\n" + noise + "error: across the boundary\n";
  dir.write(".vornix/dev.log", dev);
  EXPECT_EQ(dot_vornix_file_len(dir.path(), "dev.log"), dev.size());
  EXPECT_EQ(dot_vornix_file_len(dir.path(), "browser.log"), 0u);
  EXPECT_EQ(scan_log_files(dir.path(), LogMarks{11, 0}), (Lines{"[dev server] error: across the boundary"}));
  EXPECT_EQ(current_log_marks(dir.path()), (LogMarks{dev.size(), 0}));
}
