# The starter app step runs the real starter with the runtime archive's Node, unpacked by the
# ts_project setup test of tests/dev; the starter's packages come from tests/dev's made fixture.
# The end-to-end run of the real program installs packages and builds two apps: it needs minutes.
set(TEST_PROPERTIES FIXTURES_REQUIRED ts_project TIMEOUT 1800)
