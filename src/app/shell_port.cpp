#include "app/shell_port.hpp"

#include "shell/web_views.hpp"

namespace vornix::app {
namespace {

class ShellHomeView final : public HomeViewPort {
 public:
  explicit ShellHomeView(shell::Application& app) : app_(app) {}

  Result<void> navigate(const std::string& url) override {
    on_main([url](shell::WebViews& views) { views.navigate_home(url); });
    return {};
  }
  Result<void> set_visible(bool visible) override {
    on_main([visible](shell::WebViews& views) { views.set_home_visible(visible); });
    return {};
  }
  Result<std::vector<Cookie>> cookies_for(const std::string& url, std::chrono::milliseconds bound) override {
    if (app_.shell().on_main_thread()) return fail("cookies cannot be read on the main thread");
    shell::Application& app = app_;
    auto read = shell::read_cookies_blocking(
        app.views(), [&app](std::function<void()> f) { app.post_to_main(std::move(f)); }, url, bound);
    if (!read) return fail(read.error());
    std::vector<Cookie> out;
    out.reserve(read->size());
    for (auto& c : *read) out.push_back(Cookie{std::move(c.name), std::move(c.value)});
    return out;
  }

 private:
  void on_main(std::function<void(shell::WebViews&)> f) {
    shell::Application& app = app_;
    if (app.shell().on_main_thread()) f(app.views());
    else app.post_to_main([&app, f = std::move(f)] { f(app.views()); });
  }
  shell::Application& app_;
};

class ApplicationShellPort final : public ShellPort {
 public:
  ApplicationShellPort(shell::Application& app, shell::Opener opener)
      : app_(app), opener_(std::move(opener)), home_(std::make_shared<ShellHomeView>(app)) {}

  std::shared_ptr<HomeViewPort> home_view() override {
    if (!app_.shell().has_home_view()) return nullptr;
    return home_;
  }
  Result<void> open_url(const std::string& url) override {
    if (!opener_) return fail("no opener");
    return opener_(url);
  }
  Result<void> show_folder(const std::filesystem::path& folder) override {
    if (!opener_) return fail("no opener");
    return opener_.show_folder(folder);
  }
  void bring_main_to_front() override {
    shell::Application& app = app_;
    if (app.shell().on_main_thread()) app.shell().present_main_window();
    else app.post_to_main([&app] { app.shell().present_main_window(); });
  }
  void emit(std::string_view event, std::string payload_json) override { app_.emit(event, std::move(payload_json)); }

 private:
  shell::Application& app_;
  shell::Opener opener_;
  std::shared_ptr<HomeViewPort> home_;
};

}  // namespace

AppHandle make_app_handle(shell::Application& app, shell::Opener opener, LogFn log,
                          std::shared_ptr<const Settings> settings) {
  AppHandle handle;
  // The registry lives as long as the application; the handle does not own it.
  handle.states = std::shared_ptr<const shell::StateRegistry>(std::shared_ptr<void>(), &app.states());
  handle.shell = std::make_shared<ApplicationShellPort>(app, std::move(opener));
  handle.log = std::move(log);
  if (settings) handle.settings = std::move(settings);
  return handle;
}

}  // namespace vornix::app
