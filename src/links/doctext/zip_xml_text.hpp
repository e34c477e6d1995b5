#pragma once
// Zip-based documents (Word, OpenDocument, PowerPoint, HWPX): the chosen XML parts read in order
// through xml_to_text.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "links/doctext/xml_text.hpp"
#include "links/doctext/zip_entry.hpp"

namespace vornix::links {

// Gives an archive entry's part number, or none when the entry is not read.
using PartSelector = std::function<std::optional<std::uint32_t>(std::string_view entry_name)>;
// The same, told the package's main part: the target of its officeDocument relationship when the
// package has that part, else the fallback name it was given.
using MainPartSelector = std::function<std::optional<std::uint32_t>(std::string_view entry_name,
                                                                    std::string_view main_part)>;
struct PackageSelector {
  std::string_view fallback_main_part;  // "word/document.xml"
  MainPartSelector select;
};

// The number of an entry named prefix, decimal digits (an optional "+" first) and ".xml", the
// name compared as part names are (without case, "\" as "/").
std::optional<std::uint32_t> part_number(std::string_view entry_name, std::string_view prefix);

// `heading`, when given, goes before each part as "\n## {heading} {number}\n". The text is kept
// within kKeptTextBytes (text_room.hpp). A file that is no zip archive but an encrypted OOXML
// package (an OLE compound file) is said to be password-protected.
Result<std::string> zip_xml_text(const std::filesystem::path& path, const PartSelector& select,
                                 std::optional<std::string_view> heading, const XmlTags& tags);
Result<std::string> zip_xml_text(const std::filesystem::path& path, const PackageSelector& select,
                                 std::optional<std::string_view> heading, const XmlTags& tags);
// The same over an archive in memory (for the fuzzer).
Result<std::string> zip_xml_text_from_memory(std::string_view archive, const PartSelector& select,
                                             std::optional<std::string_view> heading, const XmlTags& tags);
Result<std::string> zip_xml_text_from_memory(std::string_view archive, const PackageSelector& select,
                                             std::optional<std::string_view> heading, const XmlTags& tags);

Result<std::string> read_hwpx_text(const std::filesystem::path& path);

}  // namespace vornix::links
