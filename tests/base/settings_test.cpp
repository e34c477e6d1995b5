/*
 * Turns environment lists into Settings and checks each field, keeping apart a variable that is
 * unset from one that is set but empty.
 */
#include "base/settings.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace vornix;

namespace {

Settings from(std::vector<const char*> entries) {
  // The reader stops at a null pointer, as with environ, so the list must end with one.
  entries.push_back(nullptr);
  return settings_from_environment(entries.data());
}

}  // namespace

TEST(Settings, EachVariableFillsItsField) {
  const Settings s =
      from({"VORNIX_SERVER=https://s.example", "VORNIX_ALLOWED_SERVERS=a,b", "VORNIX_DATA_DIR=/d",
            "VORNIX_WORKSPACE=/w", "VORNIX_RESOURCES_DIR=/r", "VORNIX_STARTUP_TRACE=", "XDG_DATA_HOME=/xd",
            "XDG_CONFIG_HOME=/xc", "XDG_RUNTIME_DIR=/run/user/1", "HOME=/h", "TMPDIR=/t", "PATH=/bin:/usr/bin"});
  EXPECT_EQ(s.server, "https://s.example");
  EXPECT_EQ(s.allowed_servers, "a,b");
  EXPECT_EQ(s.data_dir, "/d");
  EXPECT_EQ(s.workspace, "/w");
  EXPECT_EQ(s.resources_dir, "/r");
  EXPECT_EQ(s.startup_trace, "");  // set, and empty
  EXPECT_EQ(s.xdg_data_home, "/xd");
  EXPECT_EQ(s.xdg_config_home, "/xc");
  EXPECT_EQ(s.xdg_runtime_dir, "/run/user/1");
  EXPECT_EQ(s.home, "/h");
  EXPECT_EQ(s.tmpdir, "/t");
  EXPECT_EQ(s.path, "/bin:/usr/bin");
}

TEST(Settings, OnlyExactNamesCountAndTheFirstOfTwoWins) {
  // A name without an equals sign sets nothing. The split is at the first equals sign, so the
  // double one leaves a value that begins with "=".
  const Settings s = from({"vornix_server=lower", "VORNIX_SERVERX=longer", "VORNIX_SERVER", "HOME=/first",
                           "HOME=/second", "VORNIX_DATA_DIR==/with=signs", "OTHER=x"});
  EXPECT_EQ(s.server, std::nullopt);
  EXPECT_EQ(s.home, "/first");
  EXPECT_EQ(s.data_dir, "=/with=signs");
  EXPECT_EQ(s.path, std::nullopt);
  // A null list is allowed and leaves the fields unset.
  EXPECT_EQ(settings_from_environment(nullptr).home, std::nullopt);
  EXPECT_EQ(unset_settings()->server, std::nullopt);
}
