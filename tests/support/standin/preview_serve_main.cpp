// vornix_preview_serve FOLDER: the static preview server on one folder, for the page tests that
// drive a browser against it. Prints "port {n}" once the server listens and serves until its
// standard input closes.
#include <unistd.h>

#include <cstdio>

#include "dev/preview_server.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vornix_preview_serve FOLDER\n");
    return 2;
  }
  auto started = vornix::dev::start_preview_server(argv[1]);
  if (!started) {
    std::fprintf(stderr, "preview server: %s\n", started.error().c_str());
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(started->port));
  std::fflush(stdout);
  char buf[256];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
