// Whether the web processes can only have software OpenGL: the render nodes a machine offers and
// the variable that forces Mesa's software renderer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/web_painting.hpp"
#include "support/temp_dir.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;

TEST(WebPainting, SoftwareGlOnlyWithoutARenderNodeOrWhenForced) {
  const TempDir temp;
  const fs::path root = temp / "dri";
  struct Case {
    const char* what;
    std::vector<const char*> nodes;  // files made in the folder; none and no folder differ below
    bool folder;
    const char* libgl_always_software;
    bool software;
  };
  const Case cases[] = {
      {"no /dev/dri at all (a virtual machine, a container)", {}, false, nullptr, true},
      {"an empty folder", {}, true, nullptr, true},
      {"a display card without a render node", {"card0"}, true, nullptr, true},
      {"a render node", {"card0", "renderD128"}, true, nullptr, false},
      {"a render node, software forced", {"renderD128"}, true, "1", true},
      {"a render node, the variable off", {"renderD128"}, true, "0", false},
      {"a render node, the variable empty", {"renderD128"}, true, "", false},
  };
  for (const Case& c : cases) {
    fs::remove_all(root);
    if (c.folder) fs::create_directories(root);
    for (const char* node : c.nodes) temp.write(std::string("dri/") + node, "");
    EXPECT_EQ(shell::software_gl_only(root, c.libgl_always_software), c.software) << c.what;
  }
}

}  // namespace
}  // namespace vornix::test
