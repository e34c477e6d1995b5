// project_outputs: the saved work of the project's other activities, read from the platform as the
// signed-in student.
#include "agent/tools/project_outputs_tool.hpp"

#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "agent/conversation/run_context.hpp"
#include "agent/tools/command_tools.hpp"
#include "base/utf8.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace vornix::agent::tools {

namespace {

// The leading slash makes this replace the chat endpoint's whole path, while its scheme, host and
// port are kept.
constexpr const char* kOutputsPath = "/api/desktop/build/outputs";
constexpr std::chrono::milliseconds kOutputsTimeLimit{20'000};
constexpr const char* kNothingSaved =
    "Nothing is saved yet in this project's brainstorm, document or design activities.";

// A string member, else the empty text.
std::string text_of(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The three known types become the Korean labels shown in the text. A type not listed here passes
// through as it came, and a missing or non-text one gives the empty string.
std::string kind_of(const Json& object) {
  if (!object.is_object()) return {};
  auto it = object.find("activityType");
  if (it == object.end() || !it->is_string()) return {};
  const std::string& type = it->get_ref<const std::string&>();
  if (type == "brainstorm") return "브레인스토밍";
  if (type == "document") return "문서";
  if (type == "design") return "화면 설계";
  return type;
}

// The date part of "updatedAt": its first 10 bytes, when they are whole characters.
std::string date_of(const Json& object) {
  const std::string stamp = text_of(object, "updatedAt");
  if (stamp.size() < 10) return {};
  // A byte of the form 10xxxxxx continues a UTF-8 character begun before it, so a cut here would
  // leave half a character. With 'T' at index 10 the test gives 0x54 & 0xC0 = 0x40, and the cut is
  // made.
  if (stamp.size() > 10 && (static_cast<unsigned char>(stamp[10]) & 0xC0) == 0x80) return {};
  return stamp.substr(0, 10);
}

std::uint64_t chars_of(const Json& object) {
  if (!object.is_object()) return 0;
  auto it = object.find("chars");
  if (it == object.end() || !it->is_number_integer()) return 0;
  // Unsigned values are read as such first, because one above the signed 64-bit maximum would turn
  // negative in the signed read below and be shown as 0.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto value = it->get<std::int64_t>();
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// Keeps a preview on the single indented line it has in the list: "a\nb" becomes "a / b".
std::string one_line(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += " / ";
    } else {
      out += c;
    }
  }
  return out;
}

ToolOutcome outputs_outcome(std::string text, bool ok) { return {std::move(text), ok, std::nullopt}; }

}  // namespace

// An element that is no object still gets its entry, with blank fields and 0 chars, since the
// helpers above accept any JSON value.
std::string format_outputs_list(const Json& outputs) {
  if (!outputs.is_array() || outputs.empty()) return kNothingSaved;
  std::string text = "The team's saved work in this project (read one with project_outputs and its activity_id):\n";
  for (const Json& summary : outputs) {
    text += "- 「" + text_of(summary, "activityTitle") + "」 (" + kind_of(summary) + ", session 「" +
            text_of(summary, "sessionTitle") + "」, saved " + date_of(summary) + ", " +
            std::to_string(chars_of(summary)) + " chars) activity_id: " + text_of(summary, "activityId") + "\n  " +
            one_line(text_of(summary, "preview")) + "\n";
  }
  return text;
}

std::string format_output_item(const Json& output) {
  std::string text = "「" + text_of(output, "activityTitle") + "」 — " + kind_of(output) + " (session 「" +
                     text_of(output, "sessionTitle") + "」, saved " + date_of(output) + "):\n\n" +
                     std::string(utf8::trim(text_of(output, "text")));
  // The string is held in a local because `design` is a view into it and is used until the end of
  // the block.
  const std::string html = text_of(output, "html");
  const std::string_view design = utf8::trim(html);
  if (!design.empty()) {
    text += "\n\nThe design itself (HTML and CSS) — the team's look. Build the app to look like this: carry its "
            "colors, fonts, corner radii, shadows, spacing and layout into the theme (the CSS variables in "
            "src/index.css: --primary, --background, --card, --radius, --font-sans…) and into Tailwind classes on "
            "the shadcn components. Don't leave the shadcn defaults (black buttons, plain white cards) where the "
            "design has its own style.\n```html\n";
    text += design;
    text += "\n```";
  }
  return text;
}

ToolOutcome project_outputs_tool(const std::optional<std::string>& activity_id, const RunContext& context,
                                 const RunSettings& settings) {
  std::optional<std::string> wanted = activity_id;
  // A blank id counts as none, so the call gives the list instead of asking for an activity
  // without a name. An id that has text is sent untrimmed.
  if (wanted && utf8::trim(*wanted).empty()) wanted.reset();

  // The run's platform address: the chat endpoint lies on it, and the run's cookies belong to it.
  auto platform = net::parse_url(settings.chat_url);
  if (!platform) return outputs_outcome("bad platform address", false);
  auto endpoint = net::parse_url(kOutputsPath, &*platform);
  if (!endpoint || endpoint->opaque_path()) return outputs_outcome("bad platform address", false);
  // The conversation's id goes with both kinds of request. The second parameter asks for one
  // output, and the same `wanted` later picks which member of the reply is read and what a 404
  // means.
  net::QueryPairs query{{"activityId", context.conversation}};
  if (wanted) query.emplace_back("outputActivityId", *wanted);

  net::HttpRequest request;
  // Encoding keeps an id inside its own parameter: "a&b" is sent as "a%26b" and can't start
  // another one.
  request.url = endpoint->href() + "?" + net::serialize_form_urlencoded(query);
  if (!settings.cookie.empty()) request.headers.emplace_back("Cookie", settings.cookie);
  request.total_timeout = kOutputsTimeLimit;
  // The cookies never leave the platform: a redirect elsewhere is the answer itself.
  request.redirects = net::RedirectPolicy::same_origin;
  // A client given in the settings is used first. The shared pointer keeps either one alive until
  // the reply is in.
  const auto client = settings.client ? settings.client : std::make_shared<const net::HttpClient>();
  const net::HttpReply reply = client->send(request);
  // Only a request that got no usable reply ends here; error statuses from the platform are told
  // apart further down.
  if (!reply.ok()) return outputs_outcome("Couldn't reach the platform: " + reply.error_text, false);

  // With exceptions turned off, a body that is not JSON comes back as a discarded value. It is
  // made null so that `member` finds nothing in it, and an HTML error page is still reported by
  // its status, with "no details".
  Json body = Json::parse(reply.body, nullptr, false);
  if (body.is_discarded()) body = nullptr;
  auto member = [&body](const char* key) {
    if (!body.is_object()) return Json();
    auto it = body.find(key);
    return it == body.end() ? Json() : *it;
  };

  if (reply.status == 200)
    return outputs_outcome(wanted ? format_output_item(member("output")) : format_outputs_list(member("outputs")),
                           true);
  // Only a request for one output gets this advice. A 404 on the list itself falls through to the
  // general answer at the end, as calling again without an id would not help.
  if (reply.status == 404 && wanted)
    return outputs_outcome(
        "Nothing is saved in that activity yet (or it isn't in this project). Call project_outputs without "
        "activity_id for the list.",
        false);
  if (reply.status == 403)
    return outputs_outcome(
        "The student is not in a team for this project, so there is no team work to read. Ask them to paste what "
        "you need.",
        false);
  const Json error = member("error");
  return outputs_outcome("The platform answered " + std::to_string(reply.status) + ": " +
                             (error.is_string() ? error.get<std::string>() : std::string("no details")),
                         false);
}

}  // namespace vornix::agent::tools
