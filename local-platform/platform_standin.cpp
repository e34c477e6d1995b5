/*
 * Sets up a loopback server for the home view. In silent mode the constructor only installs a
 * fallback that never answers; otherwise it adds the explorer page and the attachment as routes
 * and leaves project pages to the fallback. The explorer page is built once, with the server's own
 * origin in its links, so the server must know its origin before the routes are added.
 */
#include "local-platform/platform_standin.hpp"

#include <cstdio>

namespace vornix::test {
namespace {

const char* kHtmlType = "text/html; charset=utf-8";

std::string standin_page(const std::string& title, const std::string& body, const std::string& head = {}) {
  return "<!doctype html><html><head><meta charset=utf-8><title>" + title + "</title>" + head + "</head><body>" + body +
         "</body></html>";
}

// Everything but the unreserved characters percent-encoded, as a query value.
std::string percent_encode(std::string_view text) {
  std::string out;
  // Bytes are taken unsigned, so those of UTF-8 text stay within two hex digits: "샘" becomes
  // "%EC%83%98", and "a b&c" becomes "a%20b%26c".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two digits and the closing zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace

PlatformStandIn::PlatformStandIn(Mode mode) {
  if (mode == Mode::silent) {
    server_.fallback(never_answer());
    return;
  }
  // In the external link only the part after the origin is encoded; decoded, it reads
  // "/docs?token=secret".
  std::string explorer = standin_page("explorer",
                                      "<a id=project href=\"/desktop/explorer/project/p1\">project</a>"
                                      "<a id=open href=\"" +
                                          open_link() +
                                          "\">open</a>"
                                          "<a id=external href=\"vornix://external?url=" +
                                          origin() +
                                          "%2Fdocs%3Ftoken%3Dsecret\">docs</a>"
                                          "<a id=newwindow target=_blank href=\"" +
                                          origin() +
                                          "/help?token=secret\">help</a>"
                                          "<a id=download href=\"/files/report.txt\">report</a>");
  // The cookies need a Set-Cookie header each, as they cannot be joined in one. Scripts on the
  // page see only a=1, because b is HttpOnly.
  server_.route(
      "GET", "/desktop/explorer",
      respond(200,
              {{"Content-Type", kHtmlType}, {"Set-Cookie", "a=1; Path=/"}, {"Set-Cookie", "b=2; Path=/; HttpOnly"}},
              explorer));
  server_.route("GET", "/files/report.txt",
                respond(200,
                        {{"Content-Type", "text/plain"},
                         {"Content-Disposition", std::string("attachment; filename=\"") + kAttachmentName + "\""}},
                        kAttachmentBody));
  // Project pages: /desktop/explorer/project/<id>
  server_.fallback([](const RecordedRequest& request, ReplyWriter& writer) {
    const std::string prefix = "/desktop/explorer/project/";
    // Searching backwards from position 0 tests the start of the path only. What follows is the
    // id, so the bare prefix gives a page with an empty id, not a 404.
    if (request.path.rfind(prefix, 0) == 0) {
      std::string id = request.path.substr(prefix.size());
      writer.reply(200, {{"Content-Type", kHtmlType}}, standin_page("project " + id, "<h1 id=project>" + id + "</h1>"));
    } else {
      writer.reply(404, {{"Content-Type", "text/plain"}}, "not found");
    }
  });
}

std::string PlatformStandIn::open_link() const {
  return "vornix://open?server=" + percent_encode(origin()) + "&project=p1&name=Stand-in";
}

// The origin and the two names are encoded, but the project and activity ids go in as they are, so
// they must consist of characters that need no encoding, as "team-app" does.
std::string workspace_open_link(const std::string& origin, std::string_view project, std::string_view project_name,
                                std::string_view activity, std::string_view activity_name) {
  return "vornix://open?server=" + percent_encode(origin) + "&project=" + std::string(project) +
         "&name=" + percent_encode(project_name) + "&activity=" + std::string(activity) +
         "&activityName=" + percent_encode(activity_name) + "&view=workspace";
}

}  // namespace vornix::test
