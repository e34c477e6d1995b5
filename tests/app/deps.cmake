# The probe tests talk to the platform stand-in in tests/support.
set(TEST_DEPS vornix_net)
