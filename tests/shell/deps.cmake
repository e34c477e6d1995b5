file(GLOB_RECURSE fixture_page CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fixtures/page/*)
vornix_embed_assets(vornix_test_page_assets test_page_assets ${CMAKE_CURRENT_LIST_DIR}/fixtures/page
                    DEPENDS ${fixture_page})
set(TEST_DEPS vornix_app vornix_test_page_assets)
# The window tests start WebKit processes: each on a display of its own.
set(TEST_PROPERTIES ${VORNIX_WINDOW_TEST_PROPERTIES})
