# The window tests start WebKit processes: one at a time with the other window tests.
set(TEST_PROPERTIES RESOURCE_LOCK display TIMEOUT ${VORNIX_WINDOW_TEST_TIMEOUT})
# The program's own page, as the program carries it.
set(TEST_DEPS vornix_page_assets)
