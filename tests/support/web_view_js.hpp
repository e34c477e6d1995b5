#pragma once
// Driving real web views from a test that runs GTK on its own main thread: pump the loop until a
// condition holds, and run script in a view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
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

// Runs an async function body in a view's main frame; the awaited value as text, "NAVIGATED" when a
// load committed in the view before the answer came (the document the call ran in may be gone, and
// its answer with it: a condition that polls with run_js under pump_until just tries again), or
// "TIMEOUT" after a limit below the guard.
inline constexpr std::chrono::seconds kOneScriptCall{60};
inline std::string run_js(WebKitWebView* view, const std::string& body) {
  struct Call {
    bool done = false;
    std::string text;
  };
  // The answer may come after this call gave up: it is written to what the callback owns a share of.
  auto call = std::make_shared<Call>();
  bool committed = false;
  const gulong on_load = g_signal_connect(view, "load-changed",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer seen) {
                                            if (event == WEBKIT_LOAD_COMMITTED) *static_cast<bool*>(seen) = true;
                                          }),
                                          &committed);
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        std::unique_ptr<std::shared_ptr<Call>> held(static_cast<std::shared_ptr<Call>*>(p));
        Call& c = **held;
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (err) {
          c.text = std::string("JSERROR:") + err->message;
          g_error_free(err);
        } else {
          char* s = jsc_value_to_string(v);
          c.text = s ? s : "";
          g_free(s);
          g_object_unref(v);
        }
        c.done = true;
      },
      new std::shared_ptr<Call>(call));
  const bool ended = pump_until([&] { return call->done || committed; }, kOneScriptCall);
  g_signal_handler_disconnect(view, on_load);
  if (call->done) return call->text;
  return ended ? "NAVIGATED" : "TIMEOUT";
}

}  // namespace vornix::test
