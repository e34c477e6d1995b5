# The window tests start WebKit processes: one at a time with the other window tests.
set(TEST_PROPERTIES RESOURCE_LOCK display TIMEOUT ${VORNIX_WINDOW_TEST_TIMEOUT})
# The program's own page, as the program carries it.
set(TEST_DEPS vornix_page_assets)
# The run-script window test opens the sample activity with the built starter's packages in place,
# made once per build tree before it starts.
set(TEST_DISPLAY_FILTER "RunScriptWindow.Alone*")
set(TEST_DISPLAY_PROPERTIES FIXTURES_REQUIRED starter_dist)
