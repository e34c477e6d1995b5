// The page bridge: calls from the page view's main frame come as requests to the asset scheme and
// reach the command handler on a command thread; answers go back as the responses, events as script.
#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "shell/bridge_protocol.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"

namespace vornix::shell::gtk {
namespace {

// The whole body of a request; WebKit hands it over in memory.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GObjectRef<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  char buf[65536];
  gssize n = 0;
  while ((n = g_input_stream_read(stream.get(), buf, sizeof buf, nullptr, nullptr)) > 0)
    body.append(buf, static_cast<std::size_t>(n));
  return body;
}

// One page call waiting for its answer. WebKit objects are touched on the main thread only.
struct ReplyBox {
  WebKitURISchemeRequest* request;
  std::atomic<bool> answered{false};

  ~ReplyBox() {
    // Every call gets an answer, also one whose handler dropped its reply.
    post_to_main_loop([r = request, done = answered.load()] {
      if (!done) finish_with_body(r, bridge_answer_error("no answer"), "text/plain");
      g_object_unref(r);
    });
  }
};

}  // namespace

GObjectRef<WebKitUserContentManager> GtkShell::make_bridge_content() {
  GObjectRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::string script = bridge_user_script(token_, config_.version);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);
  return content;
}

void GtkShell::on_bridge_request(WebKitURISchemeRequest* request) {
  // Only our page's main frame knows the token; the call must come from the page view, which must
  // still show our origin (the home view and the frames inside the page reach the scheme too).
  const std::string method = str_or_empty(webkit_uri_scheme_request_get_http_method(request));
  const std::string uri = page_ ? str_or_empty(webkit_web_view_get_uri(page_)) : std::string();
  std::optional<BridgeCall> call;
  if (method == "POST" && page_ && webkit_uri_scheme_request_get_web_view(request) == page_)
    call = parse_bridge_message(read_body(request), token_);
  if (!call || !starts_with(uri, std::string(kAssetOrigin) + "/") || !commands_) {
    finish_with_body(request, bridge_answer_error("not allowed"), "text/plain");
    return;
  }
  auto box = std::make_shared<ReplyBox>();
  box->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  command_thread_.post([this, call = std::move(*call), box]() mutable {
    Reply answer = [box](Result<std::string> result) {
      if (box->answered.exchange(true)) return;
      std::string text = result ? bridge_answer_ok(*result) : bridge_answer_error(result.error());
      post_to_main_loop([box, text = std::move(text)] { finish_with_body(box->request, text, "text/plain"); });
    };
    try {
      commands_(call.name, call.args_json, answer);
    } catch (const std::exception& e) {
      answer(fail(e.what()));
    } catch (...) {
      answer(fail("command failed"));
    }
  });
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
  post_to_self([this, script = bridge_event_script(event, payload_json)] {
    if (page_)
      webkit_web_view_evaluate_javascript(page_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  });
}

}  // namespace vornix::shell::gtk
