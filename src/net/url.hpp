#pragma once
// WHATWG URL Standard parser. Error texts: "empty host", "invalid international domain name",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "relative URL without a base",
// "URLs more than 4 GB are not supported".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace vornix::net {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

class Url {
 public:
  // Full serialisation (the "href").
  const std::string& href() const { return href_; }
  std::string scheme() const;                 // without ':' ("http")
  std::string username() const;
  std::string password() const;
  bool has_host() const;
  std::string host() const;                   // serialised host ("[::1]" for IPv6), empty when none
  std::string hostname() const;               // same as host()
  std::optional<std::uint16_t> port() const;  // explicit, non-default port
  std::optional<std::uint16_t> port_or_default() const;  // port, else the scheme's default
  std::string path() const;                   // serialised path ("/a/b", or the opaque path)
  std::optional<std::string> query() const;   // without '?'
  std::optional<std::string> fragment() const;  // without '#'
  bool special() const;
  bool opaque_path() const;
  std::string origin() const;                 // serialised origin; "null" for opaque origins
  QueryPairs query_pairs() const;             // form-urlencoded pairs of the query

  // Internal representation (filled by the parser); kept public-but-plain for the parser's use.
  struct Parts {
    std::string scheme, username, password;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::vector<std::string> path;
    std::optional<std::string> opaque_path;
    std::optional<std::string> query, fragment;
  };
  const Parts& parts() const { return parts_; }
  static Url from_parts(Parts parts);

 private:
  Parts parts_;
  std::string href_;
};

Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The scheme's default port ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

QueryPairs parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const QueryPairs& pairs);

}  // namespace vornix::net
