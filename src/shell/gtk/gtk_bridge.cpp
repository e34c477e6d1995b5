// The page bridge: calls from the page view's main frame reach the command handler on a command
// thread, answers and events go back as script.
#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "shell/bridge_protocol.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"

namespace vornix::shell::gtk {
namespace {

// One page call waiting for its answer. WebKit objects are touched on the main thread only.
struct ReplyBox {
  WebKitScriptMessageReply* reply;
  GObjectRef<JSCContext> js;  // the page's script context, for making the answer value
  std::atomic<bool> answered{false};

  ~ReplyBox() {
    // Every call gets an answer, also one whose handler dropped its reply.
    post_to_main_loop([r = reply, ctx = std::make_shared<GObjectRef<JSCContext>>(std::move(js)), done = answered.load()] {
      if (!done) webkit_script_message_reply_return_error_message(r, "no answer");
      webkit_script_message_reply_unref(r);
    });
  }
};

}  // namespace

Result<GObjectRef<WebKitUserContentManager>> GtkShell::make_bridge_content() {
  GObjectRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  g_signal_connect(content.get(), "script-message-with-reply-received::vornixBridge", G_CALLBACK(&GtkShell::on_bridge_message),
                   this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kBridgeHandlerName, nullptr))
    return fail("cannot register the page bridge");
  std::string script = bridge_user_script(token_, config_.version);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);
  return content;
}

gboolean GtkShell::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  std::string message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = str_or_empty(text);
    g_free(text);
  }
  // Only our page's main frame knows the token; the view must also still show our origin.
  std::string uri = s->page_ ? str_or_empty(webkit_web_view_get_uri(s->page_)) : std::string();
  auto call = parse_bridge_message(message, s->token_);
  if (!call || !starts_with(uri, std::string(kAssetOrigin) + "/") || !s->commands_) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  auto box = std::make_shared<ReplyBox>();
  box->reply = webkit_script_message_reply_ref(reply);
  box->js = GObjectRef<JSCContext>::share(jsc_value_get_context(value));
  s->command_thread_.post([s, call = std::move(*call), box]() mutable {
    Reply answer = [box](Result<std::string> result) {
      if (box->answered.exchange(true)) return;
      std::string text = result ? bridge_answer_ok(*result) : bridge_answer_error(result.error());
      post_to_main_loop([box, text = std::move(text)] {
        GObjectRef<JSCValue> v(jsc_value_new_string(box->js.get(), text.c_str()));
        webkit_script_message_reply_return_value(box->reply, v.get());
      });
    };
    try {
      s->commands_(call.name, call.args_json, answer);
    } catch (const std::exception& e) {
      answer(fail(e.what()));
    } catch (...) {
      answer(fail("command failed"));
    }
  });
  return TRUE;
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
  post_to_self([this, script = bridge_event_script(event, payload_json)] {
    if (page_)
      webkit_web_view_evaluate_javascript(page_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  });
}

}  // namespace vornix::shell::gtk
