// copy_linked_file FILE TO: links FILE into a scratch activity folder, copies it to TO there as
// the agent's tool does, prints the answer (exit 0) or the failure (exit 1) and the size of what
// was written. Run it under /usr/bin/time for the peak memory of one copy.
// bench-deps: vornix_links
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "links/copy_linked_file.hpp"
#include "links/link_store.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copy_linked_file FILE TO\n");
    return 2;
  }
  const fs::path file = fs::absolute(argv[1]);
  char tmpl[] = "/tmp/copy-linked-file-XXXXXX";
  if (!::mkdtemp(tmpl)) return 2;
  const fs::path dir = tmpl;
  const vornix::links::Link link{file.filename().string(), file.string(), 0};
  if (!vornix::links::save_link_store(dir, {link})) return 2;
  const auto r = vornix::links::copy_linked_file(dir, link.name, argv[2], std::nullopt, dir / ".undo");
  std::error_code ec;
  const auto written = fs::file_size(dir / argv[2], ec);
  std::printf("%s\nwritten: %llu bytes\n", r ? r->c_str() : r.error().c_str(),
              static_cast<unsigned long long>(ec ? 0 : written));
  fs::remove_all(dir, ec);
  return r ? 0 : 1;
}
