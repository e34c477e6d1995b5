# The shell command and type check tests run the runtime archive's busybox and node, unpacked by
# the dev tests' setup test (with the pinned TypeScript).
set(TEST_PROPERTIES FIXTURES_REQUIRED ts_project)
