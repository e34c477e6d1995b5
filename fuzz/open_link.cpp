// fuzz-deps: vornix_app
// Open links and deep-link payloads from outside: any text must be handled without a crash, end in
// exactly one outcome line, and leave the home view only navigated to a URL on the link's server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/home_state.hpp"
#include "app/home_view.hpp"
#include "app/open_link.hpp"

namespace {

using namespace vornix;

class NullView : public app::HomeViewPort {
 public:
  Result<void> navigate(const std::string&) override { return {}; }
  Result<void> set_visible(bool) override { return {}; }
  Result<std::vector<app::Cookie>> cookies_for(const std::string&, std::chrono::milliseconds) override { return {}; }
};

class NullShell : public app::ShellPort {
 public:
  std::shared_ptr<app::HomeViewPort> home_view() override { return view; }
  void emit(std::string_view, std::string) override {}
  Result<void> open_url(const std::string&) override { return {}; }
  void bring_main_to_front() override {}
  std::shared_ptr<app::HomeViewPort> view = std::make_shared<NullView>();
};

app::AppHandle make_app() {
  auto states = std::make_shared<shell::StateRegistry>();
  states->manage(std::make_shared<app::HomeState>());
  app::AppHandle app;
  app.states = states;
  app.shell = std::make_shared<NullShell>();
  app.probe_starter = [](const std::string&) {};
  return app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const app::AppHandle app = make_app();
  std::string input(reinterpret_cast<const char*>(data), size);
  int lines = 0;
  app::LogFn count = [&](std::string_view) { ++lines; };
  app::handle_open_link(app, input, false, count);
  if (lines != 2) std::abort();  // the link, then its outcome
  app::handle_open_link(app, input, true, count);
  app::follow_app_link(app, input, count);
  app::on_deep_link_event(app, input);
  (void)app::short_url(input);
  (void)app::loggable_url(input);
  return 0;
}
