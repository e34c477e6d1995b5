#pragma once
// Writes small HWP 5.0 files for tests: an OLE compound file (libgsf's writer) with a
// "FileHeader" stream and "BodyText/Section{n}" streams of records, optionally raw-deflated.
// Header-only, so only the tests that use it link libgsf and zlib.
#include <gsf/gsf.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vornix::test {

// One record: a 32-bit header (tag, level, size) and its data; sizes of 4095 and more use the
// long form (size field 4095, then the size as a second word), as does `long_form`.
inline std::string hwp_record(unsigned tag, std::string_view data, bool long_form = false, unsigned level = 0) {
  auto put32 = [](std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string out;
  const bool lng = long_form || data.size() >= 0xFFF;
  put32(out, (tag & 0x3FF) | (level & 0x3FF) << 10 | (lng ? 0xFFFu : static_cast<std::uint32_t>(data.size())) << 20);
  if (lng) put32(out, static_cast<std::uint32_t>(data.size()));
  out.append(data);
  return out;
}

// UTF-16LE units as record data.
inline std::string hwp_units(std::u16string_view units) {
  std::string out;
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// A paragraph text record (tag 67).
inline std::string hwp_para(std::u16string_view units) { return hwp_record(67, hwp_units(units)); }

inline std::string deflate_raw(std::string_view in, int level = Z_BEST_COMPRESSION) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct HwpFile {
  std::optional<std::string> file_header;      // none: no FileHeader stream
  std::map<unsigned, std::string> sections;    // section number → stream bytes, written as given
};

// A FileHeader stream: the signature, version 5.0.3.0 and the properties byte.
inline std::string hwp_file_header(unsigned char properties, std::string_view signature = "HWP Document File") {
  std::string h(256, '\0');
  h.replace(0, signature.size(), signature);
  h[32] = 0, h[33] = 3, h[34] = 0, h[35] = 5;
  h[36] = static_cast<char>(properties);
  return h;
}

inline void write_hwp(const std::filesystem::path& path, const HwpFile& file) {
  gsf_init();
  GError* err = nullptr;
  GsfOutput* sink = gsf_output_stdio_new(path.c_str(), &err);
  if (!sink) throw std::runtime_error("gsf_output_stdio_new failed");
  GsfOutfile* ole = gsf_outfile_msole_new(sink);
  auto put = [](GsfOutput* out, const std::string& bytes) {
    if (!bytes.empty()) gsf_output_write(out, bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
    gsf_output_close(out);
    g_object_unref(out);
  };
  if (file.file_header) put(gsf_outfile_new_child(ole, "FileHeader", FALSE), *file.file_header);
  if (!file.sections.empty()) {
    GsfOutput* body = gsf_outfile_new_child(ole, "BodyText", TRUE);
    for (const auto& [n, bytes] : file.sections) {
      put(gsf_outfile_new_child(GSF_OUTFILE(body), ("Section" + std::to_string(n)).c_str(), FALSE), bytes);
    }
    gsf_output_close(body);
    g_object_unref(body);
  }
  gsf_output_close(GSF_OUTPUT(ole));
  g_object_unref(ole);
  if (!gsf_output_is_closed(sink)) gsf_output_close(sink);  // the compound file closes it itself
  g_object_unref(sink);
}

}  // namespace vornix::test
