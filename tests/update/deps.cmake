pkg_check_modules(SODIUM_T REQUIRED IMPORTED_TARGET libsodium)
set(TEST_DEPS PkgConfig::SODIUM_T)
