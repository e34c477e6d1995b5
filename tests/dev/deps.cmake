# The real tsserver tests use the typescript that this setup test installs into the build tree.
add_test(NAME dev_ts_project_install
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install-ts-project ${CMAKE_CURRENT_LIST_DIR}/fixtures/ts-project
                 ${PROJECT_SOURCE_DIR}/resources ${PROJECT_BINARY_DIR}/ts-project)
set_tests_properties(dev_ts_project_install PROPERTIES FIXTURES_SETUP ts_project TIMEOUT 600)
set(TEST_PROPERTIES FIXTURES_REQUIRED ts_project)
# The dev server tests seed the real starter app.
list(APPEND TEST_DEPS vornix_workspace)
