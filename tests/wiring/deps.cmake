# The window tests start WebKit processes: each on a display of its own.
set(TEST_PROPERTIES ${VORNIX_WINDOW_TEST_PROPERTIES})
# The program's own page, as the program carries it.
set(TEST_DEPS vornix_page_assets)
# The run-script window test opens the sample activity with the built starter's packages in place,
# made once per build tree before it starts.
set(TEST_DISPLAY_FILTER "RunScriptWindow.Alone*")
set(TEST_DISPLAY_PROPERTIES FIXTURES_REQUIRED starter_dist)
# The idle test measures the program's CPU at rest: no other window test beside it.
set(TEST_ALONE_FILTER "IdleWindow.*")
