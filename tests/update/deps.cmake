pkg_check_modules(SODIUM_T REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE_T REQUIRED IMPORTED_TARGET libarchive)
set(TEST_DEPS PkgConfig::SODIUM_T PkgConfig::LIBARCHIVE_T vornix_test_https)
# The checks talk to the loopback HTTPS server: the program must trust the test CA.
set(TEST_EMULATOR ${VORNIX_WITH_TEST_CA})
