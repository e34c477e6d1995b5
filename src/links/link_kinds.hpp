#pragma once
// What kind of file a link leads to, its short label for the model, and small name and size texts.
#include <cstdint>
#include <string>
#include <string_view>

namespace vornix::links {

enum class LinkKind { text, sheet, document, image, binary };

// "text", "sheet", "document", "image", "binary": the kind as the page's list names it.
std::string_view kind_name(LinkKind kind);

// By file_format, else by the first 8,192 bytes: a zero byte makes it binary unless the bytes start
// with a UTF-16 byte-order mark; a file that cannot be read is text.
LinkKind classify_link(std::string_view path);

// "CSV text", "spreadsheet (Excel)", "PDF document", "PNG image", "ZIP file (binary)", ...
std::string kind_label(LinkKind kind, std::string_view name);

// The text after the last ".", lower-cased; empty without a "." or when the last "." comes first.
std::string link_extension(std::string_view name);
// The text before the last "." under the same rule (the whole name when there is no extension).
std::string_view name_stem(std::string_view name);

// "1023 B", "2 KB", "1.0 MB".
std::string size_text(std::uint64_t bytes);
// bytes / 1 MiB with one decimal and " MB" ("3.3 MB").
std::string megabytes_text(std::uint64_t bytes);

// Unicode lower case.
std::string lower_text(std::string_view text);
// Lower case after composing Hangul letters: how names are compared loosely.
std::string folded_name(std::string_view text);

}  // namespace vornix::links
