// The way the file tools reach the TypeScript diagnostics that the program hands in.
#include <gtest/gtest.h>

#include "agent/tools/tsserver_diagnostics.hpp"
#include "base/settings.hpp"

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;

TEST(TsserverDiagnosticsSlot, NothingUntilSetThenForwarded) {
  TsserverDiagnostics diagnostics;
  // A default-constructed slot holds no function; calling through it must give nullopt instead of
  // throwing.
  EXPECT_EQ(tsserver_diagnostics(diagnostics, "/act", "/rt", {"/act/a.ts"}, *unset_settings()), std::nullopt);
  std::vector<fs::path> seen;
  // Records its arguments in order, folder, runtimes root, then files, so a swap of the two paths
  // would show.
  diagnostics = [&](const fs::path& dir, const fs::path& root, const std::vector<fs::path>& files, const Settings&) {
    seen = {dir, root};
    seen.insert(seen.end(), files.begin(), files.end());
    return std::optional<std::string>("block");
  };
  // The function's result comes back unchanged.
  EXPECT_EQ(tsserver_diagnostics(diagnostics, "/act", "/rt", {"/act/a.ts", "/act/b.ts"}, *unset_settings()), "block");
  EXPECT_EQ(seen, (std::vector<fs::path>{"/act", "/rt", "/act/a.ts", "/act/b.ts"}));
}

}  // namespace
}  // namespace vornix::agent::tools
