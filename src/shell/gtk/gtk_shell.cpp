// The shell itself: the web context with our asset scheme and the website data, the event loop,
// cookies and automation sessions.
#include "shell/gtk/gtk_shell.hpp"

#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "shell/bridge_protocol.hpp"
#include "shell/gtk/gtk_shell_impl.hpp"
#include "shell/program_files.hpp"

namespace vornix::shell {
namespace gtk {
namespace {

constexpr double kMemoryPollSeconds = 120;

// Every window's icon: the sizes carried beside the program, else the icon theme's "vornix" (the
// Debian package installs it there).
void set_window_icons() {
  GList* icons = nullptr;
  for (const auto& file : window_icon_files(program_folder())) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) icons = g_list_append(icons, pixbuf);
  }
  if (icons) {
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  } else {
    gtk_window_set_default_icon_name("vornix");
  }
}

}  // namespace

// The asset scheme's handler data: the table, and the shell for the bridge's calls while it lives.
struct AssetSource {
  const AssetTable* assets;
  GtkShell* shell;
};

namespace {

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* source = static_cast<AssetSource*>(data);
  const AssetTable* assets = source->assets;
  std::string uri = str_or_empty(webkit_uri_scheme_request_get_uri(request));
  if (uri == std::string(kAssetOrigin) + kBridgePath && source->shell) {
    source->shell->on_bridge_request(request);
    return;
  }
  std::optional<std::string> bytes;
  const AssetEntry* entry = nullptr;
  if (starts_with(uri, std::string(kAssetOrigin) + "/") && assets) {
    if (auto path = asset_path_from_uri_path(uri.substr(std::string_view(kAssetOrigin).size()))) {
      entry = assets->find(*path);
      if (entry) bytes = assets->load(*path);
    }
  }
  if (!bytes) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string mime = entry->mime;
  if (auto semi = mime.find(';'); semi != std::string::npos) mime.resize(semi);
  finish_with_body(request, std::move(*bytes), mime.c_str());
}

}  // namespace

void finish_with_body(WebKitURISchemeRequest* request, std::string body, const char* mime) {
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GObjectRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_content_type(response.get(), mime);
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void post_to_main_loop(std::function<void()> f) {
  auto* boxed = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

GtkShell::GtkShell(ShellConfig config, CommandHandler commands)
    : config_(std::move(config)), commands_(std::move(commands)), token_(make_bridge_token()), command_thread_(1, 1) {}

GtkShell::~GtkShell() {
  // Nothing calls into this object once it is gone: our handlers go, then the window with both
  // views; the context and the website data go with their references below.
  if (context_) g_signal_handlers_disconnect_by_data(context_.get(), this);
  if (asset_source_) asset_source_->shell = nullptr;
  for (gpointer object : {static_cast<gpointer>(page_), static_cast<gpointer>(home_), static_cast<gpointer>(overlay_),
                          static_cast<gpointer>(window_)})
    if (object) g_signal_handlers_disconnect_by_data(object, this);
  if (window_) gtk_widget_destroy(window_);
}

Result<void> GtkShell::init() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display");
  set_window_icons();
  // Each web process (and the network process) measures its own memory footprint, by reading all
  // of /proc/self/smaps, every poll interval; at the default 30 s that is most of what a hidden
  // view's process does at rest. Pressure on the machine reaches them without it (the UI process
  // watches the system's memory), so they measure every two minutes.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  if (!config_.website_data_dir.empty()) {
    g_mkdir_with_parents(config_.website_data_dir.c_str(), 0700);
    g_mkdir_with_parents(config_.website_cache_dir.c_str(), 0700);
    data_manager_.reset(webkit_website_data_manager_new("base-data-directory", config_.website_data_dir.c_str(),
                                                        "base-cache-directory", config_.website_cache_dir.c_str(),
                                                        nullptr));
  } else {
    data_manager_.reset(webkit_website_data_manager_new_ephemeral());
  }
  context_.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager_.get(),
                                                 "memory-pressure-settings", pressure, nullptr)));
  webkit_memory_pressure_settings_free(pressure);
  // No HTTP cache: the network process writes each cached response through a file mapped into
  // memory, and on a full disk it then dies of a bus error at every load, so the views stop
  // answering. The page's own files come from the program, the preview from this computer.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (!config_.website_data_dir.empty()) {
    std::string cookies = config_.website_data_dir + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data_manager_.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  asset_source_ = new AssetSource{config_.assets, this};
  webkit_web_context_register_uri_scheme(context_.get(), kAssetScheme, &on_asset_request, asset_source_,
                                         [](gpointer p) { delete static_cast<AssetSource*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  g_signal_connect(context_.get(), "download-started", G_CALLBACK(&GtkShell::on_download_started), this);
  if (config_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
  }
  return {};
}

void GtkShell::exit_requested() {
  if (exiting_) return;
  exiting_ = true;
  if (on_event_) on_event_(RunEvent::ExitRequested);
  gtk_main_quit();
}

int GtkShell::run(std::function<Result<void>()> setup, std::function<void(RunEvent)> on_event) {
  setup_ = std::move(setup);
  on_event_ = std::move(on_event);
  post_to_self([this] {
    if (setup_) {
      auto r = setup_();
      if (!r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
    if (on_event_) on_event_(RunEvent::Ready);
  });
  gtk_main();
  if (on_event_) on_event_(RunEvent::Exit);
  return 0;
}

void GtkShell::read_cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) {
  using Done = std::function<void(Result<std::vector<Cookie>>)>;
  auto* boxed = new Done(std::move(done));
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(data_manager_.get());
  webkit_cookie_manager_get_cookies(
      manager, url.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        GError* error = nullptr;
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        if (error) {
          std::string text = error->message;
          g_error_free(error);
          (*callback)(fail(text));
          return;
        }
        std::vector<Cookie> cookies;
        for (GList* l = list; l; l = l->next) {
          auto* c = static_cast<SoupCookie*>(l->data);
          cookies.push_back(Cookie{str_or_empty(soup_cookie_get_name(c)), str_or_empty(soup_cookie_get_value(c)),
                                   str_or_empty(soup_cookie_get_domain(c)), str_or_empty(soup_cookie_get_path(c)),
                                   soup_cookie_get_secure(c) != FALSE, soup_cookie_get_http_only(c) != FALSE});
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        (*callback)(std::move(cookies));
      },
      boxed);
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s->config_.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(s->config_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_create_web_view), self);
}

WebKitWebView* GtkShell::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkShell*>(self)->page_;
}

}  // namespace gtk

Result<std::unique_ptr<Shell>> make_gtk_shell(ShellConfig config, CommandHandler commands) {
  auto shell = std::make_unique<gtk::GtkShell>(std::move(config), std::move(commands));
  if (auto r = shell->init(); !r) return fail(r.error());
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace vornix::shell
