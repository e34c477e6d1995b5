# The end-to-end run of the real program installs packages and builds two apps: it needs minutes.
set(TEST_PROPERTIES TIMEOUT 1800)
