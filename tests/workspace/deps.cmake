find_package(nlohmann_json REQUIRED)
set(TEST_DEPS nlohmann_json::nlohmann_json)
# The starter app's test runs the real npm, Vite and Chromium in turn: on a crowded machine with
# few cores that takes minutes, and its bound, like a window test's, only catches a hang.
set(TEST_PROPERTIES TIMEOUT ${VORNIX_WINDOW_TEST_TIMEOUT})
