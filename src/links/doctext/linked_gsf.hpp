#pragma once
// libgsf as the document readers link it: started once, objects released by their owner, and the
// directory calls that stream lookups without case take.
#include <gsf/gsf.h>

#include <memory>
#include <mutex>

namespace vornix::links::gsf_linked {

inline void init() {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
}

struct Unref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using Ptr = std::unique_ptr<T, Unref>;

struct Api {
  decltype(&::gsf_infile_num_children) num_children = ::gsf_infile_num_children;
  decltype(&::gsf_infile_name_by_index) name_by_index = ::gsf_infile_name_by_index;
  decltype(&::gsf_infile_child_by_index) child_by_index = ::gsf_infile_child_by_index;
};

}  // namespace vornix::links::gsf_linked
