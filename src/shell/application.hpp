#pragma once
// The application handle: what every part of the program reaches through one reference — the
// shared state objects (by type), the window and its web views, events to the page, the
// deep-link facility and the main thread. It lives until the process ends.
#include <functional>
#include <memory>
#include <string>

#include "shell/deep_links.hpp"
#include "shell/shell.hpp"
#include "shell/state_registry.hpp"

namespace vornix::shell {

class Application {
 public:
  Application(Shell& shell, DeepLinks& deep_links, StateRegistry& states)
      : shell_(shell), deep_links_(deep_links), states_(states) {}

  template <class T>
  std::shared_ptr<T> state() const {
    return states_.get<T>();
  }
  StateRegistry& states() { return states_; }

  // Events go to the window "main" only. Any thread.
  void emit(std::string_view event, std::string payload_json) { shell_.emit(event, std::move(payload_json)); }
  EventSink& events() { return shell_; }

  // Main thread only (post_to_main from elsewhere).
  WebViews& views() { return shell_; }
  Shell& shell() { return shell_; }
  DeepLinks& deep_links() { return deep_links_; }

  void post_to_main(std::function<void()> f) { shell_.post_to_main(std::move(f)); }

 private:
  Shell& shell_;
  DeepLinks& deep_links_;
  StateRegistry& states_;
};

}  // namespace vornix::shell
