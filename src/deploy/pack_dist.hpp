#pragma once
// Packs a build ("dist/public" and "dist/server.js") into one gzip-compressed tar in memory, with
// fixed header fields so that the same files always give the same bytes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vornix::deploy {

inline constexpr std::string_view kNoBuild = "the build has no dist/public/index.html or dist/server.js";
inline constexpr std::int64_t kPackTime = 1153704088;

// Links are followed, but only within the folder above `dist` (the app folder).
Result<std::string> pack_dist(const std::filesystem::path& dist);

// The pieces, for tests and the benchmark.
class TarGzWriter {
 public:
  TarGzWriter();
  ~TarGzWriter();
  TarGzWriter(const TarGzWriter&) = delete;
  TarGzWriter& operator=(const TarGzWriter&) = delete;

  void add_directory(std::string_view name);
  void add_file(std::string_view name, std::string_view contents);
  // The end blocks and the gzip trailer; the writer is done after this.
  std::string finish();

 private:
  void header(std::string_view name, char type, std::uint64_t size, unsigned mode, std::int64_t mtime);
  void write(std::string_view bytes, bool last = false);

  struct State;
  State* state_;
  std::string out_;
};

}  // namespace vornix::deploy
