# Writes the starter_templates table: every starter file as a byte array, in the given order.
# Arguments: STARTER_DIR, STARTER_FILES ("|"-separated relative paths), OUT.
string(REPLACE "|" ";" files "${STARTER_FILES}")
set(body "")
set(rows "")
set(i 0)
set(total 0)
foreach(f ${files})
  set(path ${STARTER_DIR}/${f})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "starter file missing: ${f}")
  endif()
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  math(EXPR total "${total} + ${size}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char f${i}[] = {${bytes}'\\0'};\n")
  string(APPEND rows "    {\"${f}\", std::string_view(f${i}, ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT}.tmp
"// Made at build time from starter/; do not edit.
#include \"workspace/starter_templates.hpp\"

namespace vornix::workspace {
namespace {
${body}}  // namespace

std::span<const StarterFile> starter_templates() {
  static const StarterFile rows[] = {
${rows}  };
  return rows;
}

std::size_t starter_templates_bytes() { return ${total}; }

}  // namespace vornix::workspace
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
