#include "local-platform/local_platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/html_escape.hpp"
#include "base/unique_fd.hpp"
#include "local-platform/platform_standin.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const char* kHtml = "text/html; charset=utf-8";
const Headers kJsonHeaders{{"Content-Type", "application/json"}};
constexpr const char* kRepoName = "git/sample-class/team-app";
constexpr const char* kPortFile = "port";

std::string page(const std::string& title, const std::string& body, const std::string& head = {}) {
  return "<!doctype html><html><head><meta charset=utf-8><title>" + title + "</title>" + head + "</head><body>" + body +
         "</body></html>";
}

constexpr const char* kStyle =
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

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the file whole, written and synced before the rename: a platform killed while writing,
// or a disk that fills, keeps the state before.
Result<void> write_state_file(const fs::path& path, const std::string& text) {
  return write_file_atomic(path, text, path.string() + ".new");
}

std::string session_of(const RecordedRequest& request) {
  auto header = request.header("Cookie");
  if (!header) return {};
  std::string_view rest = *header;
  while (!rest.empty()) {
    auto end = rest.find(';');
    std::string_view part = rest.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.starts_with("sid=")) return std::string(part.substr(4));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

json app_record(const DeployApi::App& app) {
  return {{"id", app.id},
          {"title", app.title},
          {"activityId", app.activity_id},
          {"projectId", app.project_id},
          {"live", app.live},
          {"deployedAt", app.deployed_at ? json(*app.deployed_at) : json(nullptr)},
          {"commit", app.commit ? json(*app.commit) : json(nullptr)}};
}

std::optional<DeployApi::App> app_of(const json& j) {
  if (!j.is_object() || !j["id"].is_string()) return std::nullopt;
  DeployApi::App app;
  app.id = j["id"];
  app.title = j.value("title", "");
  app.activity_id = j.value("activityId", "");
  app.project_id = j.value("projectId", "");
  app.live = j.value("live", false);
  if (j["deployedAt"].is_string()) app.deployed_at = j["deployedAt"].get<std::string>();
  if (j["commit"].is_string()) app.commit = j["commit"].get<std::string>();
  return app;
}

// The scripted model. A chat message becomes the description on the starter's first page
// (src/pages/Home.tsx), so that a newcomer sees the AI change the app in the preview; then a short
// answer. Like a real model it reads the page before each edit: the page may have changed since
// its last edit (an Undo, the student's own edit). A team order gets a note file written with the
// order's text, so that an order visibly runs on the leader's laptop and its file reaches the team.
constexpr const char* kHomePage = "src/pages/Home.tsx";
constexpr const char* kReadCall = "home-read";
constexpr const char* kEditCall = "home-1";

std::string last_user_text(const json& messages) {
  std::string text;
  for (const auto& m : messages)
    if (m.is_object() && m.value("role", "") == "user" && m.value("content", json()).is_string())
      text = m["content"].get<std::string>();
  return text;
}

// The first line of the text, at most 60 characters (whole UTF-8 sequences).
std::string short_line(std::string text) {
  text = text.substr(0, text.find('\n'));
  std::size_t chars = 0, at = 0;
  while (at < text.size() && chars < 60) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++chars;
  }
  return text.substr(0, at);
}

// The description attribute as the page holds it, found in read_file's lines: a quoted text or an
// expression in braces (quoted braces inside it are text); empty when the page has none.
std::string description_in(const std::string& text) {
  constexpr std::string_view kName = "description=";
  const auto at = text.find(kName);
  if (at == std::string::npos) return {};
  const std::size_t value = at + kName.size();
  if (value >= text.size()) return {};
  if (text[value] == '"') {
    const auto close = text.find_first_of("\"\n", value + 1);
    return close != std::string::npos && text[close] == '"' ? text.substr(at, close + 1 - at) : std::string();
  }
  if (text[value] != '{') return {};
  int depth = 0;
  char quote = 0;
  for (std::size_t i = value; i < text.size() && text[i] != '\n'; ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'' || c == '`') {
      quote = c;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return text.substr(at, i + 1 - at);
    }
  }
  return {};
}

// The id of the call that the last message answers, when it is a tool result.
std::string answered_call(const json& messages) {
  if (messages.empty() || !messages.back().is_object() || messages.back().value("role", "") != "tool") return {};
  // value(), not [], on a const object: a key the request left out is no error of ours.
  const json id = messages.back().value("tool_call_id", json());
  return id.is_string() ? id.get<std::string>() : std::string("?");
}

constexpr auto kReplace = json::error_handler_t::replace;

AiReply chat_reply(const json& request) {
  const json& messages = request.contains("messages") && request["messages"].is_array() ? request["messages"] : json();
  AiReply r = AiReply::stream();
  const std::string answered = answered_call(messages);
  const json result = answered.empty() ? json() : messages.back().value("content", json());
  const std::string result_text = result.is_string() ? result.get<std::string>() : std::string();
  if (answered.empty()) {
    r.send(sse_reasoning("로컬 플랫폼이라 미리 정해 둔 대로 첫 화면의 설명을 바꿔요.")).pause(40ms);
    const std::string args = json{{"path", kHomePage}}.dump();
    r.send(sse_tool_call(0, kReadCall, "read_file", args)).send(sse_finish("tool_calls")).send(sse_done());
    return r;
  }
  const std::string current = answered == kReadCall ? description_in(result_text) : std::string();
  if (!current.empty()) {
    std::string text = short_line(last_user_text(messages));
    if (text.empty()) text = "안녕하세요!";
    // A JavaScript string in braces: whatever the student wrote stays text in the page.
    const std::string args = json{
        {"path", kHomePage},
        {"old_string", current},
        {"new_string", "description={" + json(text).dump(-1, ' ', false, kReplace) +
                           "}"}}.dump(-1, ' ', false, kReplace);
    r.send(sse_tool_call(0, kEditCall, "edit_file", args)).send(sse_finish("tool_calls")).send(sse_done());
    return r;
  }
  const bool edited = answered == kEditCall && result_text.starts_with("Edited ");
  r.send(sse_reasoning("바꾼 결과를 알려 줘요.")).pause(40ms);
  r.send(sse_text(edited ? "첫 화면(src/pages/Home.tsx)의 설명을 보내 준 말로 바꿨어요. 미리보기를 보세요. "
                         : "첫 화면(src/pages/Home.tsx)을 고치지 못했어요. "))
      .pause(40ms);
  for (const char* piece : {"저는 로컬 플랫폼의 연습용 AI라 정해 둔 일만 할 수 있어요. ",
                            "실제 모델과 이야기하려면 VORNIX_STANDIN_UPSTREAM에 OpenAI 호환 API 주소를 넣고 "
                            "다시 시작하세요."})
    r.send(sse_text(piece)).pause(40ms);
  r.send(sse_finish("stop")).send(sse_done());
  return r;
}

AiReply order_reply(const json& request, const std::string& run) {
  const json& messages = request.contains("messages") && request["messages"].is_array() ? request["messages"] : json();
  AiReply r = AiReply::stream();
  if (!messages.empty() && messages.back().value("role", "") == "tool") {
    r.send(sse_text("요청을 notes 폴더에 적어 두었어요.")).send(sse_finish("stop")).send(sse_done());
    return r;
  }
  const std::string text = last_user_text(messages);
  const std::string name = "notes/order-" + (run.size() >= 8 ? run.substr(0, 8) : std::string("1")) + ".md";
  const std::string args = json{{"path", name}, {"content", "# 모둠 요청\n\n" + text + "\n"}}.dump();
  r.send(sse_tool_call(0, "note-1", "write_file", args)).send(sse_finish("tool_calls")).send(sse_done());
  return r;
}

constexpr const char* kScriptedModels =
    R"({"object":"list","data":[{"id":"default","object":"model","root":"vornix-standin-scripted",)"
    R"("vornix":{"max_output_tokens":4096,"reasoning_effort":"low","images":false,"context_length":32768}}]})";

// The port of the last run, from the data folder; 0 when there is none. Only a regular file is
// read, and only its first bytes: a FIFO or a device there must not hold the start, nor a huge
// file be read whole.
std::uint16_t kept_port(const fs::path& data) {
  UniqueFd fd(::open((data / kPortFile).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  char buf[16];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return 0;
  const std::string text(buf, static_cast<std::size_t>(n));
  std::size_t end = 0;
  unsigned long port = 0;
  try {
    port = std::stoul(text, &end);
  } catch (const std::exception&) {
    return 0;
  }
  return end > 0 && port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

}  // namespace

LocalPlatform::LocalPlatform(Options options) : options_(std::move(options)) {
  fs::create_directories(options_.data);
  const std::uint16_t kept = kept_port(options_.data);
  team_ = std::make_unique<TeamPlatform>(nullptr, kept);
  const std::uint16_t port = team_->server().port();
  if (kept != 0 && port != kept) port_taken_ = kept;
  if (port != kept)
    if (auto written = write_state_file(options_.data / kPortFile, std::to_string(port) + "\n"); !written)
      std::fprintf(stderr, "vornix_standin: %s\n", written.error().c_str());
  TestHttpServer& server = team_->server();
  // A platform that runs for days keeps only a little of what it was sent.
  server.limit_records(kKeptRequests, kKeptRequestBytes);
  team_->limit_journal(kKeptRequests);
  desktop_ = std::make_unique<DesktopApi>(server);
  deploy_ = std::make_unique<DeployApi>(server);
  deploy_->keep_uploads(false);
  repos_ = std::make_unique<GitHttpBackend>(server, options_.data);
  apps_ = std::make_unique<DeployedApps>(options_.data,
                                         std::map<std::string, std::string>{{"VORNIX_AI_URL", origin() + "/api/v1"}});

  team_->add_user(kFirstSid, {"student-1", kFirstName});
  team_->add_user(kSecondSid, {"student-2", kSecondName});
  team_->set_lease_ttl(15);
  team_->set_activity(kSampleProject, kTeamActivity);
  TeamPlatform* team = team_.get();
  repos_->add_repo(kRepoName, {.admit = [team](const RecordedRequest& r) { return team->admit(r); },
                               .fast_forward_only = true,
                               .log_all_ref_updates = true});
  team_->set_repo(std::string("/") + kRepoName + ".git", std::nullopt);
  GitHttpBackend* repos = repos_.get();
  team_->set_repo_head_source([repos]() -> std::optional<std::string> {
    auto head = repos->main_head(kRepoName);
    if (head.empty()) return std::nullopt;
    return head;
  });

  if (options_.upstream) {
    relay_ = std::make_unique<ModelRelay>(*options_.upstream);
    relay_->add_routes(server);
  } else {
    scripted_ = std::make_unique<PlatformAiServer>(server);
    scripted_->set_models(200, kScriptedModels);
    server.route("POST", "/api/v1/chat/completions", [](const RecordedRequest& request, ReplyWriter& w) {
      if (request.header("x-vornix-kind") == "order")
        order_reply(json::parse(request.body, nullptr, false), request.header("x-vornix-run").value_or(""))
            .write(w);
      else
        chat_reply(json::parse(request.body, nullptr, false)).write(w);
    });
  }

  // An app is titled after its activity, as the platform knows it.
  deploy_->set_title([](const std::string& activity) -> std::string {
    if (activity == kSampleActivity) return kSampleActivityName;
    if (activity == kTeamActivity) return kTeamActivityName;
    return {};
  });
  // A version refused is answered with why; one deployed but not stored is answered so too, and
  // stays to be stored by a later save.
  deploy_->on_version([this](const DeployApi::App& app) -> std::optional<DeployApi::Refusal> {
    using Cause = DeployedApps::Failure::Cause;
    if (auto failed = apps_->deploy(app.id, app.archive)) {
      std::fprintf(stderr, "vornix_standin: app %s: %s\n", app.id.c_str(), failed->why.c_str());
      const int status = failed->cause == Cause::version ? 422 : failed->cause == Cause::disk_full ? 507 : 500;
      return DeployApi::Refusal{status, failed->why, false};
    }
    if (auto why = save()) return DeployApi::Refusal{507, *why, true};
    return std::nullopt;
  });
  server.route_prefix("*", "/apps/", [this](const RecordedRequest& r, ReplyWriter& w) { apps_->serve(r, w); });

  serve_pages();
  serve_desktop_api();
  restore();
  // What a request changed is on disk before the next one: a platform killed outright loses nothing
  // it answered. The loop saves what changes with time alone (leases running out).
  server.after_each_request([this] { save(); });
  team_->store_changes_with([this] { return save(); });
  saver_ = std::thread([this] { save_loop(); });
}

LocalPlatform::~LocalPlatform() {
  team_->server().after_each_request({});
  team_->store_changes_with({});
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  saver_.join();
  save();
  // The server first: its handlers use everything else.
  team_.reset();
}

std::string LocalPlatform::origin() const { return team_->origin(); }

std::string LocalPlatform::open_link(const std::string& activity) const {
  const bool team = activity == kTeamActivity;
  return workspace_open_link(origin(), kSampleProject, kSampleProjectName, activity,
                             team ? kTeamActivityName : kSampleActivityName);
}

void LocalPlatform::serve_pages() {
  const std::string project_path = std::string("/desktop/explorer/project/") + kSampleProject;
  auto activity = [this](const char* id, const char* name, const char* kind, const char* anchor) {
    return "<div class=activity><span><b>" + html_escape(name) + "</b> <span class=meta>" + html_escape(kind) +
           "</span></span><a id=" + anchor + " class=open href=\"" + html_escape(open_link(id)) +
           "\">작업 공간 열기</a></div>";
  };
  const std::string card = "<section class=card id=sample-project><h2><a id=project href=\"" + project_path + "\">" +
                           html_escape(kSampleProjectName) +
                           "</a></h2><div class=meta>수업 프로젝트 · 활동 2개 · 1모둠: " + kFirstName + ", " +
                           kSecondName + "</div>" + activity(kSampleActivity, kSampleActivityName, "웹 앱 개발 활동", "open") +
                           activity(kTeamActivity, kTeamActivityName, "모둠 웹 앱 개발 활동", "open-team") + "</section>";
  const std::string note =
      "<p class=note>실제 플랫폼을 쓰려면 <code>VORNIX_SERVER</code>에 그 주소를 넣고 다시 시작하세요.</p>";
  const bool follow = options_.follow_open_link;
  // A browser without a session is signed in as the next student of the team, as on the platform.
  auto home = [this, card, note, follow](bool whole) {
    return [this, card, note, follow, whole](const RecordedRequest& request, ReplyWriter& w) {
      auto handed = team_->sign_in_browser(request);
      const std::string sid = handed ? *handed : session_of(request);
      const char* who = sid == kFirstSid ? kFirstName : sid == kSecondSid ? kSecondName : nullptr;
      const std::string header = std::string("<header><h1>Vornix 로컬 플랫폼</h1><p>이 컴퓨터에서 돌아가는 플랫폼이에요.") +
                                 (who ? std::string(" 로그인: <b id=me>") + html_escape(who) + "</b>" : "") +
                                 "</p></header>";
      std::string body = header + "<main>" + (whole ? "<h2>내 수업</h2>" : "") + card + (whole ? note : "") + "</main>";
      // The page asks once more with its new cookie: the sign-in is then complete, and the next
      // browser gets the next student.
      std::string script = "fetch('/desktop/explorer/signed-in');";
      if (whole && follow) script += "document.getElementById('open').click();";
      body += "<script>addEventListener('load', () => {" + script + "});</script>";
      Headers headers = {{"Content-Type", kHtml}, {"Cache-Control", "no-store"}};
      if (handed) headers.push_back({"Set-Cookie", "sid=" + *handed + "; Path=/; Max-Age=86400"});
      w.reply(200, headers, page(whole ? "Vornix 로컬 플랫폼" : kSampleProjectName, body, kStyle));
    };
  };
  team_->server().route("GET", "/desktop/explorer", home(true));
  team_->server().route("GET", "/desktop/explorer/signed-in", [this](const RecordedRequest& request, ReplyWriter& w) {
    team_->sign_in_browser(request);
    w.reply(200, kJsonHeaders, json{{"students", team_->signed_in()}}.dump());
  });
  team_->server().route("GET", project_path, home(false));
}

void LocalPlatform::serve_desktop_api() {
  desktop_->set_activity([](const RecordedRequest& request, ReplyWriter& w) {
    const bool team = request.query.find(std::string("activityId=") + kTeamActivity) != std::string::npos;
    json reply = {{"project", {{"title", kSampleProjectName}}},
                  {"activity",
                   {{"title", team ? kTeamActivityName : kSampleActivityName},
                    {"description", team ? "모둠이 함께 우리 반 알림판 웹 앱을 만들어요. 요청은 리더의 노트북에서 "
                                           "실행되고, 결과는 모두의 폴더로 와요."
                                         : "나를 소개하는 첫 웹 앱을 만들어요. 첫 화면에 이름과 좋아하는 것을 "
                                           "보여 주고, 다 되면 배포해서 주소를 친구와 나눠요."}}}};
    w.reply(200, kJsonHeaders, reply.dump());
  });
  desktop_->set_outputs([](const RecordedRequest&, ReplyWriter& w) {
    json outputs = json::array(
        {{{"activityId", "brainstorm-1"},
          {"activityTitle", "앱 아이디어 모으기"},
          {"activityType", "brainstorm"},
          {"sessionTitle", "1모둠"},
          {"updatedAt", "2026-03-02T09:00:00.000Z"},
          {"chars", 58},
          {"preview", "알림판 앱\n오늘의 할 일과 공지를 한 화면에"}},
         {{"activityId", "design-1"},
          {"activityTitle", "첫 화면 설계"},
          {"activityType", "design"},
          {"sessionTitle", "1모둠"},
          {"updatedAt", "2026-03-03T09:00:00.000Z"},
          {"chars", 120},
          {"preview", "위에 제목, 아래에 카드 목록"}}});
    w.reply(200, kJsonHeaders, json{{"outputs", outputs}}.dump());
  });
}

void LocalPlatform::restore() {
  const fs::path team_file = options_.data / "team.json", apps_file = options_.data / "apps.json";
  std::error_code ec;
  if (fs::is_regular_file(team_file, ec)) team_->restore_state(read_text(team_file));
  if (fs::is_regular_file(apps_file, ec)) {
    json apps = json::parse(read_text(apps_file), nullptr, false);
    if (apps.is_array()) {
      for (const auto& j : apps) {
        auto app = app_of(j);
        if (!app || !DeployedApps::valid_id(app->id)) continue;
        deploy_->restore(*app);
        if (app->live && apps_->has_site(app->id))
          if (auto why = apps_->start(app->id))
            std::fprintf(stderr, "vornix_standin: app %s: %s\n", app->id.c_str(), why->c_str());
      }
    }
  }
  std::lock_guard lock(save_mutex_);
  saved_team_ = team_->saved_state();
}

std::optional<std::string> LocalPlatform::save() {
  std::lock_guard lock(save_mutex_);
  if (!team_) return std::nullopt;
  std::string team = team_->saved_state();
  json apps = json::array();
  for (const auto& app : deploy_->apps()) apps.push_back(app_record(app));
  std::string apps_text = apps.dump(1);
  // A file not written stays unsaved, so that the next save tries again.
  std::optional<std::string> failed;
  struct File {
    const char* name;
    std::string* text;
    std::string* saved;
  };
  for (const File& f : {File{"team.json", &team, &saved_team_}, File{"apps.json", &apps_text, &saved_apps_}}) {
    if (*f.text == *f.saved) continue;
    if (auto written = write_state_file(options_.data / f.name, *f.text); !written) {
      if (!failed) failed = written.error();
    } else {
      *f.saved = std::move(*f.text);
    }
  }
  // Said once, not at every try of the save loop.
  if (failed && *failed != save_error_) std::fprintf(stderr, "vornix_standin: %s\n", failed->c_str());
  save_error_ = failed.value_or("");
  return failed;
}

void LocalPlatform::save_loop() {
  std::unique_lock lock(stop_mutex_);
  while (!stop_cv_.wait_for(lock, 300ms, [this] { return stopping_; })) {
    lock.unlock();
    save();
    lock.lock();
  }
}

}  // namespace vornix::test
