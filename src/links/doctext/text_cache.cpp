#include "links/doctext/text_cache.hpp"

#include <cerrno>
#include <cstdio>

#include "base/files.hpp"
#include "base/siphash.hpp"
#include "base/utf8.hpp"
#include "links/doctext/document_text.hpp"
#include "links/doctext/os_error.hpp"
#include "links/doctext/pdf_text.hpp"
#include "links/doctext/read_stop.hpp"
#include "links/doctext/text_room.hpp"
#include "platform/own_folder.hpp"

namespace vornix::links {

namespace {

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The path's bytes as a stable hash of its components: "/" is the only separator on Linux ("\" is
// a file-name character), empty and "." components feed nothing, and a counter of the bytes fed
// ends the message. A path has no prefix here.
void put_path(std::string& out, std::string_view bytes) {
  std::uint64_t counter = 0;
  auto feed = [&](std::string_view run) {
    out.append(run);
    counter = counter + run.size();
    counter = (counter >> 2) | (counter << 62);
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '/') continue;
    if (i > start) feed(bytes.substr(start, i - start));
    start = i + 1;
    const std::string_view tail = bytes.substr(start);
    if (tail == "." || tail.starts_with("./")) start += 1;
  }
  if (start < bytes.size()) feed(bytes.substr(start));
  put_u64(out, counter);
}

}  // namespace

std::uint64_t document_cache_key(std::string_view path, std::uint64_t length, std::uint64_t file_time) {
  std::string message;
  message.reserve(path.size() + 32);
  put_path(message, path);
  put_u64(message, length);
  put_u64(message, 1);
  put_u64(message, file_time);
  return siphash13(message);
}

std::uint64_t windows_file_time(const struct timespec& mtime) {
  constexpr std::int64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 in 100 ns units since 1601
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(mtime.tv_sec) * 10'000'000 + mtime.tv_nsec / 100 +
                                    kUnixEpoch);
}

std::filesystem::path document_cache_entry(const std::filesystem::path& dir, std::uint64_t key) {
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.txt", static_cast<unsigned long long>(key));
  return dir / ".vornix" / "link-text" / name;
}

Result<std::string> cached_document_text(const std::filesystem::path& dir, const std::filesystem::path& path,
                                         const FolderLog& log) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  const auto entry = document_cache_entry(
      dir, document_cache_key(path.native(), static_cast<std::uint64_t>(st.st_size), windows_file_time(st.st_mtim)));
  // Read only as a regular file of the cache's own folder, never through a link or from a FIFO.
  const std::string rel = ".vornix/link-text/" + entry.filename().string();
  if (auto cached = read_own_record(dir, rel, kMaxDocumentTextBytes, log); cached && utf8::is_valid(*cached))
    return std::move(*cached);

  auto text = extract_document_text(path);
  if (!text) return text;
  // A stopped read may have been cut short: such a text is never kept.
  if (read_stopped()) return fail(kReadStoppedText);
  // Nor a PDF read without the font data it needs: once that is installed, the next call reads it whole.
  if (text->starts_with(kPartialPdfNote)) return text;
  const bool folder_ready = own_folder(dir, ".vornix/link-text", true, log).has_value();
  // Written whole through a rename, so a reader never sees half an entry; a failed write only
  // costs the next call another extraction.
  // Only what can be read back is kept.
  if (folder_ready && text->size() <= kMaxDocumentTextBytes) (void)write_file_atomic(entry, *text);
  return text;
}

}  // namespace vornix::links
