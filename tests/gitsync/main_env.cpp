#include "support.hpp"

// Registered before gtest_main runs the tests.
static ::testing::Environment* const kGitEnvironment =
    ::testing::AddGlobalTestEnvironment(new vornix::test::GitEnvironment);
