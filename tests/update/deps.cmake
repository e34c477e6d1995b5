pkg_check_modules(SODIUM_T REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE_T REQUIRED IMPORTED_TARGET libarchive)
set(TEST_DEPS PkgConfig::SODIUM_T PkgConfig::LIBARCHIVE_T vornix_test_https)
# The checks talk to the loopback HTTPS server: the program must trust the test CA.
set(TEST_EMULATOR ${VORNIX_WITH_TEST_CA})
# The window test starts WebKit processes: on a display of its own.
set(TEST_DISPLAY_FILTER "UpdateWindow.*")

# The program as a newer release (0.2.16): the same libraries, its own version object.
add_executable(vornix-next ${PROJECT_SOURCE_DIR}/src/main.cpp
               ${CMAKE_CURRENT_LIST_DIR}/../support/vornix-next/next_version.cpp)
target_link_libraries(vornix-next PRIVATE vornix_wiring vornix_page_assets)
set_target_properties(vornix-next PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
# The window test installs both programs.
cmake_language(DEFER CALL add_dependencies test_update vornix vornix-next)
