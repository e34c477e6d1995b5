pkg_check_modules(LIBARCHIVE_T REQUIRED IMPORTED_TARGET libarchive)
find_package(nlohmann_json REQUIRED)
set(TEST_DEPS PkgConfig::LIBARCHIVE_T nlohmann_json::nlohmann_json)
# The window test starts the program's WebKit processes: on a display of its own.
set(TEST_DISPLAY_FILTER "DeployWindow.*")
# It deploys the built starter app, made once per build tree before it starts.
add_test(NAME deploy_starter_dist
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../support/make-fixture ${PROJECT_BINARY_DIR} starter-dist
                 ${PROJECT_SOURCE_DIR}/bench/make_starter_dist.py)
set_tests_properties(deploy_starter_dist PROPERTIES FIXTURES_SETUP starter_dist TIMEOUT 900)
set(TEST_DISPLAY_PROPERTIES FIXTURES_REQUIRED starter_dist)
cmake_language(DEFER CALL add_dependencies test_deploy vornix)
