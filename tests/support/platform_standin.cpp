/*
 * Serves a small fixed web site for tests: an explorer page and an attachment on routes of their
 * own, and project pages made from the request path in the fallback. The explorer page is built
 * once, in the constructor, with links that carry the server's own origin.
 */
#include "support/platform_standin.hpp"

namespace vornix::test {
namespace {

const char* kHtml = "text/html; charset=utf-8";

std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=utf-8><title>" + title + "</title></head><body>" + body +
         "</body></html>";
}

}  // namespace

PlatformStandIn::PlatformStandIn(Mode mode) {
  // Returns before any route is added, so even the explorer path gets no answer.
  if (mode == Mode::silent) {
    server_.fallback(never_answer());
    return;
  }
  std::string explorer = page(
      "explorer",
      "<a id=project href=\"/desktop/explorer/project/p1\">project</a>"
      "<a id=open href=\"" + open_link() + "\">open</a>"
      "<a id=external href=\"vornix://external?url=" + origin() + "%2Fdocs%3Ftoken%3Dsecret\">docs</a>"
      "<a id=newwindow target=_blank href=\"" + origin() + "/help?token=secret\">help</a>"
      "<a id=download href=\"/files/report.txt\">report</a>");
  // Two separate Set-Cookie headers, since cookies cannot be joined into one header line.
  server_.route("GET", "/desktop/explorer",
                respond(200, {{"Content-Type", kHtml}, {"Set-Cookie", "a=1; Path=/"}, {"Set-Cookie", "b=2; Path=/; HttpOnly"}},
                        explorer));
  server_.route("GET", "/files/report.txt",
                respond(200,
                        {{"Content-Type", "text/plain"},
                         {"Content-Disposition", std::string("attachment; filename=\"") + kAttachmentName + "\""}},
                        kAttachmentBody));
  // Project pages: /desktop/explorer/project/<id>
  server_.fallback([](const RecordedRequest& request, ReplyWriter& writer) {
    const std::string prefix = "/desktop/explorer/project/";
    // A prefix test: rfind from position 0 can match only at the start.
    // "/desktop/explorer/project/p1" gives the id "p1"; any id is accepted.
    if (request.path.rfind(prefix, 0) == 0) {
      std::string id = request.path.substr(prefix.size());
      writer.reply(200, {{"Content-Type", kHtml}}, page("project " + id, "<h1 id=project>" + id + "</h1>"));
    } else {
      writer.reply(404, {{"Content-Type", "text/plain"}}, "not found");
    }
  });
}

std::string PlatformStandIn::open_link() const {
  std::string server = origin();
  std::string encoded;
  for (char c : server) encoded += c == ':' ? std::string("%3A") : c == '/' ? std::string("%2F") : std::string(1, c);
  return "vornix://open?server=" + encoded + "&project=p1&name=Stand-in";
}

}  // namespace vornix::test
