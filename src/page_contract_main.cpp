// Writes the page contract of this program's modules to the file named by its one argument.
#include <cstdio>
#include <exception>
#include <string>

#include "base/files.hpp"
#include "wiring/modules.hpp"
#include "wiring/page_contract.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.json\n", argv[0]);
    return 2;
  }
  try {
    auto written =
        vornix::write_file_atomic(argv[1], vornix::wiring::page_contract_json(vornix::wiring::program_modules()));
    if (!written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
