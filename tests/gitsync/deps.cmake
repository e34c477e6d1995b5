find_package(nlohmann_json REQUIRED)
set(TEST_DEPS nlohmann_json::nlohmann_json)
