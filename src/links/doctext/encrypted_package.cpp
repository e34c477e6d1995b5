/*
 * Tells whether a compound file holds an encrypted Office package, from a path or from bytes in
 * memory. Both entry points test the signature first, so libgsf is started only for compound
 * files, and both end in holds_package, where an input that failed to open counts as no.
 */
#include "links/doctext/encrypted_package.hpp"

#include "links/doctext/linked_gsf.hpp"

namespace vornix::links {

namespace {

bool holds_package(GsfInput* input) {
  if (!input) return false;
  GError* err = nullptr;
  gsf_linked::Ptr<GsfInfile> ole(gsf_infile_msole_new(input, &err));
  if (err) g_error_free(err);
  return ole && holds_encrypted_package(gsf_linked::Api{}, ole.get());
}

}  // namespace

bool is_encrypted_package(const std::filesystem::path& path) {
  if (!starts_as_compound_file(file_head(path, 8))) return false;
  gsf_linked::init();
  GError* err = nullptr;
  gsf_linked::Ptr<GsfInput> input(gsf_input_stdio_new(path.c_str(), &err));
  if (err) g_error_free(err);
  return holds_package(input.get());
}

bool is_encrypted_package_in_memory(std::string_view bytes) {
  if (!starts_as_compound_file(bytes)) return false;
  gsf_linked::init();
  // FALSE leaves the buffer with the caller, so `bytes` must outlive `input`.
  gsf_linked::Ptr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                                       static_cast<gsf_off_t>(bytes.size()), FALSE));
  return holds_package(input.get());
}

}  // namespace vornix::links
