# The window tests start WebKit processes: one at a time with the other window tests.
set(TEST_PROPERTIES RESOURCE_LOCK display)
