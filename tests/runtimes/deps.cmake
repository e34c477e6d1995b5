# The loopback HTTPS server and its CA, for the certificate checks of the real runtimes.
set(TEST_DEPS vornix_test_https)
