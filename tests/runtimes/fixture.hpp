/*
 * Writes to disk the resources folder that the unpacking code reads. make_resources turns a list
 * of TarEntry values into runtimes.tar.gz through write_tar_gz and puts the text from
 * manifest_text beside it as runtimes.json. A test can take the list from small_runtimes, alter an
 * entry and pass it on with an id of its own.
 */
#pragma once
// Temporary folders, environment overrides and small tar.gz archives for the runtimes tests.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vornix::runtimes::test {

namespace fs = std::filesystem;

using vornix::test::read_file;
using vornix::test::ScopedEnv;
using vornix::test::TempDir;

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the text is in the file when the
  // function returns. An existing file is replaced.
  std::ofstream(p, std::ios::binary) << text;
}

struct TarEntry {
  // A symlink's target is read relative to the link's own folder, a hardlink's is the name of
  // another entry in the archive.
  enum Kind { file, dir, symlink, hardlink } kind = file;
  std::string name;
  std::string data;  // file contents, or the link target
  int mode = 0644;
};

inline void write_tar_gz(const fs::path& out, const std::vector<TarEntry>& entries) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
  for (const TarEntry& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case TarEntry::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size goes into the entry's header, so it must be known before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      // A hardlink carries only its target's name, and no data follows its header.
      case TarEntry::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == TarEntry::file && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the gzip stream, so it must come before the
  // free.
  archive_write_close(a);
  archive_write_free(a);
}

inline std::string manifest_text(const std::string& id) {
  // The id goes in as it is, without JSON escaping.
  return R"({"id":")" + id + R"(","target":"x86_64-linux-gnu","python":"3.11.2","uv":"0.1.0","node":"24.0.0"})";
}

// A small runtime set: the four top folders with a shell script standing in for each tool.
inline std::vector<TarEntry> small_runtimes(const std::string& marker = "one") {
  // The order matters: tests replace entries[1].data to swap the python script that the python3
  // link leads to, and uv/uv must come before the hardlink that names it. The marker ends up in
  // node's output, so two archives can be told apart.
  return {
      {TarEntry::dir, "python/", "", 0755},
      {TarEntry::file, "python/bin/python3.11", "#!/bin/sh\necho python\n", 0755},
      {TarEntry::symlink, "python/bin/python3", "python3.11"},
      {TarEntry::file, "node/bin/node", "#!/bin/sh\necho node-" + marker + "\n", 0755},
      {TarEntry::symlink, "node/bin/npm", "../lib/node_modules/npm/bin/npm-cli.js"},
      {TarEntry::file, "node/lib/node_modules/npm/bin/npm-cli.js", "// npm\n", 0755},
      {TarEntry::file, "uv/uv", "#!/bin/sh\necho uv\n", 0755},
      {TarEntry::hardlink, "uv/uv-copy", "uv/uv"},
      {TarEntry::file, "busybox/busybox", "#!/bin/sh\nexit 0\n", 0755},
  };
}

inline void make_resources(const fs::path& dir, const std::string& id,
                           const std::vector<TarEntry>& entries = small_runtimes()) {
  fs::create_directories(dir);
  write_tar_gz(dir / "runtimes.tar.gz", entries);
  write_file(dir / "runtimes.json", manifest_text(id));
}

}  // namespace vornix::runtimes::test
