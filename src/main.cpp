// Vornix: the program's entry point. The settings are read from the environment here, once,
// before any thread; then the self-test, or the desktop application: single instance, deep links,
// the state objects, the shell and its event loop until the run ends. The program's hooks
// (src/wiring) put the subsystems together.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_setup.hpp"
#include "app/startup.hpp"
#include "base/build_version.hpp"
#include "base/settings.hpp"
#include "build_config.hpp"
#include "net/http_client.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/page_assets.hpp"
#include "shell/program_files.hpp"
#include "shell/web_painting.hpp"
#include "wiring/program_hooks.hpp"

namespace vornix {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& text, int code = 1) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(code);
}

// Later starts that arrive before the window exists wait here until set-up is done.
class HandoverInbox {
 public:
  void deliver(shell::Handover h) {
    std::lock_guard lock(mutex_);
    if (app_) post(std::move(h));
    else pending_.push_back(std::move(h));
  }
  void attach(shell::Application* app) {
    std::lock_guard lock(mutex_);
    app_ = app;
    for (auto& h : pending_) post(std::move(h));
    pending_.clear();
  }

 private:
  void post(shell::Handover h) {
    shell::Application* app = app_;
    app->post_to_main([app, h = std::move(h)] { app::on_second_instance(*app, h); });
  }
  std::mutex mutex_;
  shell::Application* app_ = nullptr;
  std::vector<shell::Handover> pending_;
};

// The shell's context: the built-in configuration and the page assets.
Result<shell::ShellConfig> make_context(const Settings& settings, bool automation) {
  const auto& assets = shell::page_assets();
  if (!assets.find("index.html")) return fail("the page assets have no index.html");
  shell::ShellConfig c;
  c.product_name = app::kProductName;
  c.version = build::version();
  c.assets = &assets;
  const std::string data = platform::data_dir(settings).string();
  c.website_data_dir = data + "/webview";
  c.website_cache_dir = data + "/webview-cache";
  c.automation = automation;
  c.startup_trace = settings.startup_trace.has_value();
  return c;
}

// Runs f on a thread with an 8 MiB stack and waits for it.
bool run_on_big_stack(std::function<void()> f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  auto* boxed = new std::function<void()>(std::move(f));
  pthread_t t{};
  int rc = pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(p));
        (*fn)();
        return nullptr;
      },
      boxed);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete boxed;
    return false;
  }
  pthread_join(t, nullptr);
  return true;
}

// Does not return for the desktop application (the process ends with the event loop).
int app_main(std::vector<std::string> args, const Settings& settings, app::AppHooks hooks) {
  // The self-test makes nothing of the desktop application.
  if (app::wants_self_test(args)) return hooks.run_self_test ? hooks.run_self_test(args) : 1;

  // Before any thread: a closed pipe must give EPIPE rather than end the program, and libcurl's
  // global set-up is not thread-safe.
  platform::ignore_sigpipe();
  net::init_http();
  // Nothing the program starts outlives it, whether it quits or is killed.
  platform::end_descendants_with_program();
  const bool automation = app::take_automation_switch(args);

  // Single instance: a later start hands over its arguments and ends here with 0.
  static HandoverInbox inbox;
  static std::unique_ptr<shell::SingleInstance> instance;
  {
    std::vector<char> buf(4096);
    std::string cwd = getcwd(buf.data(), buf.size()) ? buf.data() : "";
    auto acquired = shell::SingleInstance::acquire(
        shell::single_instance_socket_path(platform::kAppIdentifier, settings), shell::Handover{args, cwd},
        [](shell::Handover h) { inbox.deliver(std::move(h)); });
    if (acquired && acquired->first == shell::SingleInstance::Outcome::HandedOver) return 0;
    if (acquired && acquired->first == shell::SingleInstance::Outcome::NoAnswer) {
      std::fprintf(stderr, "Vornix is already running but did not answer in time; nothing was opened\n");
      return 1;
    }
    if (acquired) instance = std::move(acquired->second);
    else std::fprintf(stderr, "single instance unavailable: %s\n", acquired.error().c_str());
  }

  // Deep links: the start-up link, if the arguments carry one.
  static shell::DeepLinks deep_links({app::kLinkScheme});
  deep_links.take_start_args(args);

  static shell::StateRegistry states;
  if (hooks.register_states) hooks.register_states(states);

  std::optional<Result<shell::ShellConfig>> context;
  if (!run_on_big_stack([&] { context = make_context(settings, automation); }))
    fatal("unable to create thread with 8MiB stack");
  if (!context || !*context)
    fatal("Vornix: cannot create the application context: " + (context ? context->error() : ""), 101);

  static shell::Application* app = nullptr;
  static app::AppHooks wired = std::move(hooks);
  auto built = shell::make_gtk_shell(std::move(**context),
                                     [](const std::string& name, const std::string& a, shell::Reply reply) {
                                       if (wired.dispatch_command && app)
                                         wired.dispatch_command(*app, name, a, std::move(reply));
                                       else reply(fail("Command " + name + " not found"));
                                     });
  if (!built) fatal("error while building Vornix: " + built.error());
  static std::unique_ptr<shell::Shell> shell = std::move(*built);
  static shell::Application application(*shell, deep_links, states);
  app = &application;

  int code = shell->run([] { return app::app_setup(application, wired); },
                        [](shell::RunEvent e) {
                          if (e == shell::RunEvent::Ready) inbox.attach(&application);
                          if (wired.on_run_event) wired.on_run_event(application, e);
                        });
  std::fflush(nullptr);
  platform::end_descendants();
  // Threads of other parts may still run; the process ends here without unwinding them.
  std::_Exit(code);
}

}  // namespace
}  // namespace vornix

int main(int argc, char** argv) {
  {
    std::vector<std::string> args(argv, argv + argc);
    if (auto answer = vornix::app::command_line_answer(args)) {
      std::fputs(answer->c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  // Before any thread and any font lookup: the page's fonts come from the program's own mapping,
  // and on a machine without a usable graphics device the web processes paint on the CPU; no
  // web process keeps a shader cache on disk.
  vornix::shell::use_program_fonts(vornix::shell::program_folder());
  vornix::shell::paint_on_cpu_without_gpu();
  vornix::shell::keep_shader_cache_off_disk();
  auto settings = std::make_shared<const vornix::Settings>(vornix::settings_from_environment(environ));
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return vornix::app_main(std::move(args), *settings, vornix::wiring::program_hooks(settings));
}
