#include "links/doctext/text_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "fixtures.hpp"
#include "links/doctext/pdf_text.hpp"
#include "support/temp_dir.hpp"

namespace vornix::links {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir / ".vornix" / "link-text", ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

void set_mtime(const fs::path& p, std::int64_t sec, long nsec) {
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class TextCache : public ::testing::Test {
 protected:
  void SetUp() override { test::use_built_pdf_text_program(); }
  test::TempDir act_, docs_;
};

// Keys of paths that name the same components agree; the time and length change the key.
TEST_F(TextCache, Key) {
  const std::uint64_t t = 133'000'000'000'000'000;
  const auto k = document_cache_key("/home/s/Docs/a.pdf", 10, t);
  EXPECT_EQ(document_cache_key("/home/s/Docs/./a.pdf", 10, t), k);
  EXPECT_EQ(document_cache_key("/home/s//Docs/a.pdf", 10, t), k);
  EXPECT_EQ(document_cache_key("/home/s/Docs/a.pdf/", 10, t), k);
  EXPECT_EQ(document_cache_key("/home/s/Docs/a.pdf/.", 10, t), k);
  EXPECT_NE(document_cache_key("/home/s/docs/a.pdf", 10, t), k);
  EXPECT_NE(document_cache_key("/home/s/Docs\\a.pdf", 10, t), k);  // "\" is no separator here
  EXPECT_NE(document_cache_key("/home/s/Docs/../Docs/a.pdf", 10, t), k);
  EXPECT_NE(document_cache_key("/home/s/Docs/a.pdf", 11, t), k);
  EXPECT_NE(document_cache_key("/home/s/Docs/a.pdf", 10, t + 1), k);
  // The path's bytes, then a rotating count of them: "ab/c" and "a/bc" feed the same bytes.
  EXPECT_NE(document_cache_key("ab/c", 1, 2), document_cache_key("abc", 1, 2));

  // Pinned values: keys stay stable across runs, machines and versions, or every cache entry
  // would be orphaned. A leading "." is fed; one after a separator is not.
  EXPECT_EQ(document_cache_key("/home/s/Docs/a.pdf", 10, t), 0xfee9e28ffa93bddaull);
  EXPECT_EQ(document_cache_key("a/b", 3, 7), 0xe94cb70cdf0693f9ull);
  EXPECT_EQ(document_cache_key("a/./b", 3, 7), 0xe94cb70cdf0693f9ull);
  EXPECT_EQ(document_cache_key("./x/./y\\z", 0, 0), 0x74b1321e874c8446ull);
  EXPECT_EQ(document_cache_key("", 1, 2), 0xa141425538adce85ull);
  EXPECT_EQ(windows_file_time({0, 0}), 116444736000000000u);
  EXPECT_EQ(windows_file_time({1, 999}), 116444736000000000u + 10'000'000u + 9u);
  EXPECT_EQ(document_cache_entry("/act", 0xABCull).string(), "/act/.vornix/link-text/0000000000000abc.txt");
}

TEST_F(TextCache, MissWritesEntryAndHitReadsIt) {
  const auto pdf = docs_ / "a.pdf";
  fs::copy_file(test::doc_fixtures() / "three.pdf", pdf);
  const auto first = cached_document_text(act_.path(), pdf);
  ASSERT_TRUE(first) << first.error();
  const auto files = entries(act_.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().size(), 20u);
  EXPECT_EQ(files[0].extension(), ".txt");
  EXPECT_EQ(test::read_file(files[0]), *first);

  // A hit is the entry's content, whatever it is: the document is not read again.
  std::ofstream(files[0], std::ios::binary) << "from the cache\n";
  EXPECT_EQ(cached_document_text(act_.path(), pdf).value(), "from the cache\n");

  // An entry that is not valid UTF-8 is a miss and is rewritten.
  std::ofstream(files[0], std::ios::binary) << "bad \xFF";
  EXPECT_EQ(cached_document_text(act_.path(), pdf).value(), *first);
  EXPECT_EQ(test::read_file(files[0]), *first);

  // A new time makes a new entry; the old one stays.
  set_mtime(pdf, 1'700'000'000, 5);
  ASSERT_TRUE(cached_document_text(act_.path(), pdf));
  EXPECT_EQ(entries(act_.path()).size(), 2u);
  // So does a new length.
  std::ofstream(pdf, std::ios::binary | std::ios::app) << "\n";
  set_mtime(pdf, 1'700'000'000, 5);
  ASSERT_TRUE(cached_document_text(act_.path(), pdf));
  EXPECT_EQ(entries(act_.path()).size(), 3u);
  // No temporary file is left behind.
  for (const auto& e : entries(act_.path())) EXPECT_EQ(e.extension(), ".txt") << e;
}

TEST_F(TextCache, FailuresAreNotCached) {
  const auto empty = docs_ / "empty.hwpx";
  test::write_zip(empty, {{"Contents/header.xml", "<x/>"}});
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(cached_document_text(act_.path(), empty).error(), "no text found in the document");
  EXPECT_TRUE(entries(act_.path()).empty());

  EXPECT_EQ(cached_document_text(act_.path(), docs_ / "gone.pdf").error(), "No such file or directory (os error 2)");

  // A helper that crashes: the message, no entry, and the caller goes on.
  const auto crash = docs_.write("crash.sh", "#!/bin/sh\nkill -SEGV $$\n");
  ::chmod(crash.c_str(), 0755);
  set_pdf_text_program(crash);
  const auto pdf = docs_ / "a.pdf";
  fs::copy_file(test::doc_fixtures() / "three.pdf", pdf);
  EXPECT_EQ(cached_document_text(act_.path(), pdf).error(), "can't read this PDF (damaged or unusual)");
  EXPECT_TRUE(entries(act_.path()).empty());
  test::use_built_pdf_text_program();
  EXPECT_TRUE(cached_document_text(act_.path(), pdf));
  EXPECT_EQ(entries(act_.path()).size(), 1u);

  // A PDF read in part for want of CJK font data is not kept either: with the data installed, the
  // next call reads it whole.
  const auto korean = docs_ / "korean.pdf";
  test::write_korean_cid_pdf(korean, {"latin:Notice", "공지"});
  set_pdf_text_program(test::pdf_text_program_without_font_data(docs_.path()));
  for (int i = 0; i < 2; ++i) {
    auto partial = cached_document_text(act_.path(), korean);
    ASSERT_TRUE(partial) << partial.error();
    EXPECT_EQ(*partial, std::string(kPartialPdfNote) + "\n\n## Page 1\nNotice\n");
    EXPECT_EQ(entries(act_.path()).size(), 1u);
  }
  test::use_built_pdf_text_program();
  EXPECT_EQ(cached_document_text(act_.path(), korean).value_or(""), "## Page 1\nNotice\n공지\n");
  EXPECT_EQ(entries(act_.path()).size(), 2u);
}

TEST_F(TextCache, FolderThatCannotBeMade) {
  const auto pdf = docs_ / "a.pdf";
  fs::copy_file(test::doc_fixtures() / "three.pdf", pdf);
  // The activity folder is a file: no cache, the text all the same.
  const auto plain = act_.write("plain", "");
  const auto a = cached_document_text(plain, pdf);
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->starts_with("## Page 1\n"));
  EXPECT_EQ(cached_document_text(plain, pdf).value(), *a);

  // A file or a link in the cache folder's place is kept aside, never written through.
  test::TempDir outside;
  act_.write(".vornix/link-text", "a file in the folder's place");
  EXPECT_EQ(cached_document_text(act_.path(), pdf).value(), *a);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(act_ / ".vornix/link-text")));
  fs::remove_all(act_ / ".vornix");
  fs::create_directory_symlink(outside.path(), act_ / ".vornix");
  EXPECT_EQ(cached_document_text(act_.path(), pdf).value(), *a);
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(act_ / ".vornix/link-text")));
}

}  // namespace
}  // namespace vornix::links
