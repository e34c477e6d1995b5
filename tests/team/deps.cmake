# The team tests talk to loopback servers through the real HTTP client.
set(TEST_DEPS vornix_net)
