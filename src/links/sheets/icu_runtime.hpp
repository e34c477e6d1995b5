#pragma once
// ICU loaded at run time by the workbook readers that need it (sheet names chosen by name, Excel 95
// code pages): reading a workbook that needs neither never loads it. The entry points carry ICU's
// version suffix, as its headers name them.
#include <dlfcn.h>
#include <unicode/uvernum.h>

#define VORNIX_ICU_NAME_(f) #f
#define VORNIX_ICU_NAME(f) VORNIX_ICU_NAME_(f)

namespace vornix::links {

// Binds `fn` to ICU's entry point `name` (spelled through VORNIX_ICU_NAME); false when the library
// or the entry point is missing.
template <class Fn>
bool bind_icu(Fn& fn, const char* name) {
  static void* const lib = dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
  fn = lib ? reinterpret_cast<Fn>(dlsym(lib, name)) : nullptr;
  return fn != nullptr;
}

// An ICU call table, loaded on its first use by `bind` (which binds each entry point with bind_icu
// and says whether all were found); null when any is missing.
template <class Api>
const Api* icu_api(bool (*bind)(Api&)) {
  static const Api* const loaded = [bind]() -> const Api* {
    static Api api;
    return bind(api) ? &api : nullptr;
  }();
  return loaded;
}

}  // namespace vornix::links
