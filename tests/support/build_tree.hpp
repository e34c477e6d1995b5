#pragma once
// The source tree and the build tree the tests were built from. Defined in one file generated in
// the build tree, so no other test object carries a path and a clone in another folder reuses them
// from the compiler cache.
#include <filesystem>

namespace vornix::test {

std::filesystem::path source_tree();
std::filesystem::path build_tree();

}  // namespace vornix::test
