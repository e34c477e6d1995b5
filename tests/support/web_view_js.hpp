#pragma once
// Driving real web views from a test that runs GTK on its own main thread: pump the loop until a
// condition holds, and run script in a view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/wait.hpp"

namespace vornix::test {

inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kHangGuard) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // A short timer so that the blocking iteration also wakes when nothing else happens.
    GSource* wake = g_timeout_source_new(10);
    g_source_set_callback(wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(wake, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
  }
  return true;
}

// Runs an async function body in a view's main frame; the awaited value as text, or "TIMEOUT".
// A call that a navigation overtakes may never be answered, so one call waits less than the guard:
// a condition that polls with run_js under pump_until tries again within it.
inline constexpr std::chrono::seconds kOneScriptCall{60};
inline std::string run_js(WebKitWebView* view, const std::string& body) {
  struct Out {
    bool done = false;
    std::string text;
  } out;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        auto* o = static_cast<Out*>(p);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (err) {
          o->text = std::string("JSERROR:") + err->message;
          g_error_free(err);
        } else {
          char* s = jsc_value_to_string(v);
          o->text = s ? s : "";
          g_free(s);
          g_object_unref(v);
        }
        o->done = true;
      },
      &out);
  if (!pump_until([&] { return out.done; }, kOneScriptCall)) return "TIMEOUT";
  return out.text;
}

}  // namespace vornix::test
