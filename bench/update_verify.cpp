// bench-deps: vornix_update
// Verifying a 100 MB update package: reading it and checking its signature (piece by piece for a
// prehashed "ED" signature, the mapped file for a legacy "Ed" one, which signs the whole message)
// against `minisign -Vq` on the same file and signature. The two run alternately, several rounds
// in one run, so that both see the same machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "update/minisign.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPackageBytes = 100 * 1000 * 1000;
constexpr int kRounds = 5;

struct Fixture {
  fs::path dir, package, pub;
  fs::path sig[2];  // [0] prehashed "ED", [1] legacy "Ed"
  std::string error;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "vornix-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    package = dir / "package.tar.gz";
    pub = dir / "key.pub";
    {
      std::mt19937_64 random(42);
      std::vector<std::uint64_t> block(1 << 17);
      std::ofstream out(package, std::ios::binary);
      for (std::size_t written = 0; written < kPackageBytes; written += block.size() * 8) {
        for (auto& w : block) w = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
      }
    }
    const std::string d = dir.string();
    const std::string commands[] = {
        "minisign -G -W -p '" + d + "/key.pub' -s '" + d + "/key.sec' >/dev/null",
        "minisign -S -s '" + d + "/key.sec' -m '" + package.string() + "' -x '" + d + "/ED.minisig' >/dev/null",
        "minisign -S -l -s '" + d + "/key.sec' -m '" + package.string() + "' -x '" + d + "/Ed.minisig' >/dev/null",
    };
    for (const auto& c : commands)
      if (std::system(c.c_str()) != 0) error = "failed: " + c;
    sig[0] = dir / "ED.minisig";
    sig[1] = dir / "Ed.minisig";
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_Verify(benchmark::State& state, int kind) {
  auto& f = fixture();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  for (auto _ : state) {
    auto key = vornix::update::parse_minisign_public_key(read_all(f.pub));
    auto sig = vornix::update::parse_minisign_signature(read_all(f.sig[kind]));
    if (!key || !sig) return state.SkipWithError("bad key or signature");
    const int fd = ::open(f.package.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return state.SkipWithError("cannot open the package");
    vornix::Result<void> ok;
    if (sig->prehashed) {
      // Read in pieces, each hashed as it comes.
      vornix::update::MinisignVerifier verifier(*key, *sig);
      std::vector<unsigned char> piece(1 << 16);
      ssize_t n;
      while ((n = ::read(fd, piece.data(), piece.size())) > 0)
        verifier.update({piece.data(), static_cast<std::size_t>(n)});
      ok = verifier.finish();
    } else {
      // A legacy signature covers the whole message: the file mapped, with no buffer to fill.
      const std::size_t size = fs::file_size(f.package);
      void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (mapped == MAP_FAILED) {
        ::close(fd);
        return state.SkipWithError("cannot map the package");
      }
      ok = vornix::update::verify_minisign(*key, *sig, {static_cast<const unsigned char*>(mapped), size});
      ::munmap(mapped, size);
    }
    ::close(fd);
    if (!ok) return state.SkipWithError(ok.error().c_str());
  }
}

void BM_MinisignCli(benchmark::State& state, int kind) {
  auto& f = fixture();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const std::string command = "minisign -Vq -p '" + f.pub.string() + "' -m '" + f.package.string() + "' -x '" +
                              f.sig[kind].string() + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("minisign -V failed");
}

// Registered alternately: ours, the command, ours, ... for each kind, kRounds times.
const bool registered = [] {
  for (int round = 0; round < kRounds; ++round) {
    for (int kind : {0, 1}) {
      const std::string suffix = kind == 0 ? "/ED" : "/Ed";
      benchmark::RegisterBenchmark(("BM_Verify" + suffix).c_str(), BM_Verify, kind)
          ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
      benchmark::RegisterBenchmark(("BM_MinisignCli" + suffix).c_str(), BM_MinisignCli, kind)
          ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
