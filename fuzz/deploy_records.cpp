// fuzz-deps: vornix_deploy
// Deploy replies come from the platform and the picture from the page: the readers refuse bad
// input with a message and accept only JSON, a written app reads back the same, an accepted
// picture is canonical Base64, and an app id stays one path segment of its URL.
#include <sodium.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "deploy/app_requests.hpp"
#include "deploy/deploy_records.hpp"
#include "fuzz_check.hpp"

namespace {

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornix::deploy;
  std::string_view body(reinterpret_cast<const char*>(data), size);

  auto reply = read_app_reply(body);
  if (reply) {
    CHECK(nlohmann::json::accept(body));
    auto again = read_app_reply("{\"app\":" + app_info_json(reply->app) + "}");
    CHECK(again && again->app == reply->app);
  }
  auto status = read_deploy_status(body);
  if (status) {
    CHECK(nlohmann::json::accept(body));
    auto again = read_deploy_status(deploy_status_json(*status));
    CHECK(again && again->app == status->app && again->can_deploy == status->can_deploy &&
          again->is_app == status->is_app);
  }

  if (auto picture = decode_thumbnail(body)) {
    std::string_view encoded = body.substr(body.find(";base64,") + 8);
    std::string back(sodium_base64_encoded_len(picture->bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(back.data(), back.size(), reinterpret_cast<const unsigned char*>(picture->bytes.data()),
                      picture->bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    back.resize(back.size() - 1);
    CHECK(back == encoded);
  }

  static const auto origin = *vornix::net::parse_url("https://platform.example:8443/sub/");
  auto url = app_url(origin, body, "/thumb");
  if (url) {
    auto parsed = vornix::net::parse_url(*url);
    CHECK(parsed);
    const auto& path = parsed->parts().path;
    CHECK(path.size() == 5 && path[0] == "api" && path[2] == "apps" && path[4] == "thumb");
    CHECK(percent_decode(path[3]) == body);
    CHECK(!parsed->query() && !parsed->fragment() && parsed->origin() == origin.origin());
  } else {
    CHECK(body.empty() || body == "." || body == "..");
  }
  return 0;
}
