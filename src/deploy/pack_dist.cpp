/*
 * Builds a gzip-compressed tar in memory and fills it from a finished build. pack_dist walks
 * dist/public with its own stack instead of recursion, checks links on the way, and adds server.js
 * after the walk. TarGzWriter lays out headers, contents and padding in 512-byte blocks and sends
 * them through write, which appends the compressed bytes to out_. finish must come last, since it
 * ends the gzip stream. Failures in the walk are thrown and become a Result at the end of
 * pack_dist.
 */
#include "deploy/pack_dist.hpp"

#include <zlib.h>

#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/utf8.hpp"

namespace vornix::deploy {

namespace fs = std::filesystem;

// deflateSetHeader keeps a pointer to gz, which zlib reads when it writes the gzip header, so gz
// has to live beside z at a fixed address.
struct TarGzWriter::State {
  z_stream z{};
  gz_header gz{};
};

TarGzWriter::TarGzWriter() : state_(new State) {
  // gzip member: no name, no time, operating system "unknown" (255).
  if (deflateInit2(&state_->z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    // The destructor does not run when a constructor throws, so the state is freed here.
    delete state_;
    throw std::runtime_error("deflateInit2 failed");
  }
  state_->gz.os = 255;
  state_->gz.time = 0;
  // Has to come after deflateInit2 and before the first deflate call, which may already write the
  // header.
  deflateSetHeader(&state_->z, &state_->gz);
}

TarGzWriter::~TarGzWriter() {
  deflateEnd(&state_->z);
  delete state_;
}

void TarGzWriter::write(std::string_view bytes, bool last) {
  z_stream& z = state_->z;
  // zlib declares its input pointer without const, but deflate does not write to the input.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::array<unsigned char, 32 * 1024> buffer;
  int rc;
  // A full buffer may mean that more output is waiting, so the loop goes round again. If nothing
  // was waiting, deflate returns Z_BUF_ERROR, which zlib does not treat as fatal; hence the test
  // for Z_STREAM_ERROR alone. With last set, the loop also runs until Z_STREAM_END, when the
  // trailer is out.
  do {
    z.next_out = buffer.data();
    z.avail_out = buffer.size();
    rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    out_.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
  } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
}

namespace {

// An octal field as GNU tar writes it: zero-padded to width-1 digits, then NUL.
void octal(char* field, std::size_t width, std::uint64_t value) {
  std::memset(field, '0', width - 1);
  field[width - 1] = '\0';
  // Fills digits from the right and stops once value is used up: 0644 in a field of width 8
  // becomes "0000644" and NUL. Width 12 leaves 11 digits, enough for sizes below 8 GiB.
  for (std::size_t i = width - 1; i-- > 0 && value;) {
    field[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
}

constexpr char kZeros[512] = {};

}  // namespace

void TarGzWriter::header(std::string_view name, char type, std::uint64_t size, unsigned mode, std::int64_t mtime) {
  if (name.size() > 100) {
    // A longer name goes before its entry, as an entry of its own.
    std::string long_name(name);
    // The stored size counts the closing NUL: a name of 120 bytes gives 121, followed by 391 zeros
    // to fill the block. The fixed name in the next call is short, so header calls itself just
    // once.
    long_name += '\0';
    header("././@LongLink", 'L', long_name.size(), 0644, 0);
    write(long_name);
    write(std::string_view(kZeros, (512 - long_name.size() % 512) % 512));
  }
  char block[512] = {};
  // A name of exactly 100 bytes fills the field with no NUL, which tar allows. For a longer one
  // this is the cut-off form, and the entry written before it carries the full name.
  std::memcpy(block, name.data(), std::min<std::size_t>(name.size(), 100));
  octal(block + 100, 8, mode);
  octal(block + 108, 8, 0);
  octal(block + 116, 8, 0);
  octal(block + 124, 12, size);
  octal(block + 136, 12, static_cast<std::uint64_t>(mtime));
  block[156] = type;
  std::memcpy(block + 257, "ustar  ", 8);  // GNU magic "ustar " and version " \0"
  // The checksum is taken with its own field filled with blanks, so this comes after the other
  // fields are set. The largest possible sum, 512 * 255 = 130560, is 377000 in octal and fits six
  // digits.
  std::memset(block + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  octal(block + 148, 7, sum);  // six digits and NUL
  block[155] = ' ';
  write(std::string_view(block, 512));
}

void TarGzWriter::add_directory(std::string_view name) {
  header(name, '5', 0, 0755, kPackTime);
}

void TarGzWriter::add_file(std::string_view name, std::string_view contents) {
  header(name, '0', contents.size(), 0644, kPackTime);
  write(contents);
  // Contents are filled up to a whole block: 1000 bytes get 24 zeros. The outer % 512 makes it
  // none, not 512, when the size is already a multiple.
  write(std::string_view(kZeros, (512 - contents.size() % 512) % 512));
}

std::string TarGzWriter::finish() {
  // A tar ends with two zero blocks. The second carries the last flag, which makes zlib finish the
  // stream.
  write(std::string_view(kZeros, 512));
  write(std::string_view(kZeros, 512), true);
  return std::move(out_);
}

namespace {

// Not derived from std::exception, so it has its own handler in pack_dist.
struct PackError {
  std::string text;
};

std::string read_file(const fs::path& path, const std::string& name) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError{name + ": " + std::strerror(errno)};
  std::string data;
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  if (size > 0) {
    data.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(data.data(), size);
    // A file that shrank after its size was taken gives a short read, which ends here and not in
    // an archive padded with zeros.
    if (!in) throw PackError{name + ": read failed"};
  } else {
    // A reported size of 0 is no proof of an empty file (files under /proc do this), so the stream
    // is read to its end.
    in.seekg(0);
    data.assign(std::istreambuf_iterator<char>(in), {});
  }
  return data;
}

// Compares part by part, not as text: /a/app2 is not inside /a/app although it starts with the
// same characters. The root counts as inside itself.
bool inside(const fs::path& path, const fs::path& root) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

// A link must resolve to a place inside the app folder: nothing private is published.
void check_link(const fs::path& path, const fs::path& app_root, const std::string& name) {
  std::error_code ec;
  // canonical needs an existing target, so a dangling link is refused here.
  fs::path target = fs::canonical(path, ec);
  if (ec) throw PackError{name + ": " + ec.message()};
  if (!inside(target, app_root)) throw PackError{name + ": link leads outside the app folder"};
}

// For entries found by the walk both flags describe the entry itself, so a link to a folder has
// is_dir false until its target is looked at. Siblings share one ancestors list.
struct Item {
  fs::path path;
  std::string relative;  // below dist/public, "/" between parts
  bool is_dir = false;
  bool is_link = false;
  std::shared_ptr<const std::vector<fs::path>> ancestors;  // canonical folders above
};

}  // namespace

Result<std::string> pack_dist(const fs::path& dist) {
  std::error_code ec;
  const fs::path public_dir = dist / "public";
  const fs::path server = dist / "server.js";
  if (!fs::is_regular_file(public_dir / "index.html", ec) || !fs::is_regular_file(server, ec))
    return fail(std::string(kNoBuild));
  try {
    // A bare "dist" has an empty parent, which stands for the current folder. The root must be
    // canonical because check_link compares it with canonical targets.
    fs::path app_root = fs::canonical(dist.parent_path().empty() ? fs::path(".") : dist.parent_path(), ec);
    if (ec) return fail(dist.parent_path().string() + ": " + ec.message());
    TarGzWriter tar;
    std::vector<Item> stack;
    stack.push_back({public_dir, "", true, fs::is_symlink(fs::symlink_status(public_dir)),
                     std::make_shared<const std::vector<fs::path>>()});
    while (!stack.empty()) {
      Item item = std::move(stack.back());
      stack.pop_back();
      std::string name = item.relative.empty() ? "public/" : "public/" + item.relative;
      if (!utf8::is_valid(name)) throw PackError{"a file name in the build is not valid Unicode"};
      if (item.is_link) check_link(item.path, app_root, name);
      bool is_dir = item.is_dir;
      // Follows the link: a linked folder is packed as a folder and a linked file as its contents,
      // so the archive holds no link entries.
      if (item.is_link) is_dir = fs::is_directory(item.path, ec);
      if (is_dir) {
        fs::path canonical = fs::canonical(item.path, ec);
        if (ec) throw PackError{name + ": " + ec.message()};
        // Looks at the folders above this one and no others. A link back to a parent is refused,
        // while two links to the same folder are both packed.
        for (const auto& seen : *item.ancestors)
          if (seen == canonical) throw PackError{name + ": link loop"};
        auto chain = std::make_shared<std::vector<fs::path>>(*item.ancestors);
        chain->push_back(canonical);
        fs::directory_iterator it(item.path, ec);
        if (ec) throw PackError{name + ": " + ec.message()};
        for (; it != fs::directory_iterator(); it.increment(ec)) {
          const auto& entry = *it;
          std::error_code tec;
          auto status = entry.symlink_status(tec);
          if (tec) throw PackError{name + ": " + tec.message()};
          std::string child = entry.path().filename().string();
          stack.push_back({entry.path(), item.relative.empty() ? child : item.relative + "/" + child,
                           fs::is_directory(status), fs::is_symlink(status), chain});
        }
        // A failed increment turns the iterator into the end iterator, so the loop stops as if
        // finished and the error shows up here.
        if (ec) throw PackError{name + ": " + ec.message()};
        // The children are on the stack but not yet taken off, so a folder's entry comes before
        // those of its contents.
        tar.add_directory(name);
      } else {
        tar.add_file(name, read_file(item.path, name));
      }
    }
    // server.js lies outside the walked folder and needs its own link check.
    if (fs::is_symlink(fs::symlink_status(server, ec))) check_link(server, app_root, "server.js");
    tar.add_file("server.js", read_file(server, "server.js"));
    return tar.finish();
  } catch (const PackError& e) {
    return fail(e.text);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace vornix::deploy
