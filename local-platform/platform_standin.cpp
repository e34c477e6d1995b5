#include "local-platform/platform_standin.hpp"

#include "base/html_escape.hpp"

#include <cstdio>

namespace vornix::test {
namespace {

const char* kHtml = "text/html; charset=utf-8";

std::string page(const std::string& title, const std::string& body, const std::string& head = {}) {
  return "<!doctype html><html><head><meta charset=utf-8><title>" + title + "</title>" + head + "</head><body>" + body +
         "</body></html>";
}

// Everything but the unreserved characters percent-encoded, as a query value.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

constexpr const char* kSampleStyle =
    "<style>"
    "body{margin:0;font:14px/1.5 system-ui,'Apple SD Gothic Neo','Malgun Gothic',sans-serif;color:#0f172a;background:#f8fafc}"
    "header{padding:20px 32px;background:#fff;border-bottom:1px solid #e2e8f0}"
    "header h1{margin:0;font-size:20px}"
    "header p{margin:4px 0 0;color:#64748b}"
    "main{padding:24px 32px;max-width:760px}"
    ".card{background:#fff;border:1px solid #e2e8f0;border-radius:10px;padding:16px 20px;margin-bottom:16px}"
    ".card h2{margin:0 0 4px;font-size:16px}"
    ".card h2 a{color:inherit;text-decoration:none}"
    ".meta{color:#64748b;font-size:12px}"
    ".activity{display:flex;align-items:center;gap:12px;margin-top:12px;padding-top:12px;border-top:1px solid #f1f5f9}"
    ".activity span{flex:1}"
    ".open{background:#0f172a;color:#fff;border-radius:6px;padding:6px 12px;text-decoration:none;font-size:13px}"
    ".note{color:#64748b;font-size:12px}"
    "code{background:#f1f5f9;padding:1px 4px;border-radius:4px}"
    "</style>";

}  // namespace

PlatformStandIn::PlatformStandIn(Mode mode) {
  if (mode == Mode::silent) {
    server_.fallback(never_answer());
    return;
  }
  if (mode == Mode::sample) {
    serve_sample();
    return;
  }
  std::string explorer = page(
      "explorer",
      "<a id=project href=\"/desktop/explorer/project/p1\">project</a>"
      "<a id=open href=\"" + open_link() + "\">open</a>"
      "<a id=external href=\"vornix://external?url=" + origin() + "%2Fdocs%3Ftoken%3Dsecret\">docs</a>"
      "<a id=newwindow target=_blank href=\"" + origin() + "/help?token=secret\">help</a>"
      "<a id=download href=\"/files/report.txt\">report</a>");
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
    if (request.path.rfind(prefix, 0) == 0) {
      std::string id = request.path.substr(prefix.size());
      writer.reply(200, {{"Content-Type", kHtml}}, page("project " + id, "<h1 id=project>" + id + "</h1>"));
    } else {
      writer.reply(404, {{"Content-Type", "text/plain"}}, "not found");
    }
  });
}

void PlatformStandIn::serve_sample() {
  const std::string project_path = std::string("/desktop/explorer/project/") + kSampleProject;
  const std::string activity = "<div class=activity><span><b>" + html_escape(kSampleActivityName) +
                               "</b> <span class=meta>웹 앱 개발 활동</span></span>"
                               "<a id=open class=open href=\"" + html_escape(sample_open_link()) +
                               "\">Vornix desktop에서 열기</a></div>";
  const std::string header =
      "<header><h1>Vornix 로컬 플랫폼</h1><p>개발용 stand-in: 실제 플랫폼 대신 이 컴퓨터에서 돌아가요.</p></header>";
  const std::string note =
      "<p class=note>실제 플랫폼을 쓰려면 <code>VORNIX_SERVER</code>에 그 주소를 넣고 다시 시작하세요.</p>";
  const std::string card = "<section class=card id=sample-project><h2><a id=project href=\"" + project_path + "\">" +
                           html_escape(kSampleProjectName) + "</a></h2><div class=meta>수업 프로젝트 · 활동 1개</div>" +
                           activity + "</section>";
  const std::string body = header + "<main><h2>내 수업</h2>" + card + note + "</main>";
  const std::string explorer = page("Vornix 로컬 플랫폼", body, kSampleStyle);
  // The same page clicking its own open link once it has loaded.
  const std::string following = page(
      "Vornix 로컬 플랫폼",
      body + "<script>addEventListener('load', () => document.getElementById('open').click());</script>", kSampleStyle);
  server_.route("GET", "/desktop/explorer", [this, explorer, following](const RecordedRequest&, ReplyWriter& w) {
    w.reply(200, {{"Content-Type", kHtml}, {"Cache-Control", "no-store"}}, follow_on_load_ ? following : explorer);
  });
  server_.route("GET", project_path,
                respond(200, {{"Content-Type", kHtml}, {"Cache-Control", "no-store"}},
                        page(kSampleProjectName, header + "<main>" + card + "</main>", kSampleStyle)));
}

std::string PlatformStandIn::open_link() const {
  return "vornix://open?server=" + percent_encode(origin()) + "&project=p1&name=Stand-in";
}

std::string PlatformStandIn::sample_open_link() const {
  return workspace_open_link(origin(), kSampleProject, kSampleProjectName, kSampleActivity, kSampleActivityName);
}

std::string workspace_open_link(const std::string& origin, std::string_view project, std::string_view project_name,
                                std::string_view activity, std::string_view activity_name) {
  return "vornix://open?server=" + percent_encode(origin) + "&project=" + std::string(project) +
         "&name=" + percent_encode(project_name) + "&activity=" + std::string(activity) +
         "&activityName=" + percent_encode(activity_name) + "&view=workspace";
}

}  // namespace vornix::test
