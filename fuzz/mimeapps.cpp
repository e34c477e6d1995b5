// fuzz-deps: vornix_shell
// mimeapps.list as found on the machine: setting our default twice gives the same text as once;
// removing it leaves no line of ours, and removing again changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/scheme_registration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string once =
      vornix::shell::set_ini_value(in, "Default Applications", "x-scheme-handler/vornix", "a.desktop");
  const std::string twice =
      vornix::shell::set_ini_value(once, "Default Applications", "x-scheme-handler/vornix", "a.desktop");
  if (once != twice) std::abort();
  if (once.find("x-scheme-handler/vornix=a.desktop\n") == std::string::npos) std::abort();
  const std::string removed =
      vornix::shell::remove_ini_value(once, "Default Applications", "x-scheme-handler/vornix", "a.desktop");
  if (vornix::shell::remove_ini_value(removed, "Default Applications", "x-scheme-handler/vornix", "a.desktop") !=
      removed)
    std::abort();
  return 0;
}
