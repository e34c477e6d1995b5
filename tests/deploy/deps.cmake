pkg_check_modules(LIBARCHIVE_T REQUIRED IMPORTED_TARGET libarchive)
find_package(nlohmann_json REQUIRED)
set(TEST_DEPS PkgConfig::LIBARCHIVE_T nlohmann_json::nlohmann_json)
# The window test starts the program's WebKit processes: one at a time with the other window tests.
set(TEST_DISPLAY_FILTER "DeployWindow.*")
cmake_language(DEFER CALL add_dependencies test_deploy vornix)
