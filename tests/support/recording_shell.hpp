/*
 * Test doubles that note each call and then return success or a scripted error. The shell and its
 * home view write to one shared transcript, as do the log and probe callbacks of the application
 * handle, so a test can check order across them. Each recorder holds its own mutex while it adds
 * to the transcript, whose lock is taken last and calls nothing else, so the locks cannot
 * deadlock.
 */
#pragma once
// A shell that records what the app's logic asks of it: home view calls, events sent to "main",
// addresses opened outside, main-window raises. Failures can be scripted per call kind. Besides the
// lists per kind, every call also goes into one transcript in the order the calls came.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"

namespace vornix::test {

class Transcript {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Hands over the entries and leaves the list empty in one locked step: a second take() returns
  // only what came in between.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class RecordingHomeView : public app::HomeViewPort {
 public:
  // Used alone, the view gets a transcript of its own; RecordingShell passes its own in instead.
  explicit RecordingHomeView(std::shared_ptr<Transcript> t = std::make_shared<Transcript>())
      : transcript(std::move(t)) {}
  Result<void> navigate(const std::string& url) override { return record("navigate " + url, fail_navigate); }
  Result<void> set_visible(bool visible) override { return record(visible ? "show" : "hide", fail_visible); }
  // The time limit is ignored: the answer comes at once. A set cookie_error wins over the cookies,
  // and the call is recorded either way.
  Result<std::vector<app::Cookie>> cookies_for(const std::string& url, std::chrono::milliseconds) override {
    std::lock_guard lock(mutex);
    calls.push_back("cookies " + url);
    transcript->add("cookies " + url);
    if (cookie_error) return fail(*cookie_error);
    return cookies;
  }

  // Empties only this view's list; the same calls stay in the transcript.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }

  std::shared_ptr<Transcript> transcript;
  std::mutex mutex;
  std::vector<std::string> calls;
  std::optional<std::string> fail_navigate, fail_visible, cookie_error;
  std::vector<app::Cookie> cookies;

 private:
  // Records first, so a call that fails is still seen. The failure is not cleared: it applies to
  // every later call of that kind until the test resets it.
  Result<void> record(std::string call, const std::optional<std::string>& failure) {
    std::lock_guard lock(mutex);
    transcript->add(call);
    calls.push_back(std::move(call));
    if (failure) return fail(*failure);
    return {};
  }
};

struct Event {
  std::string name, payload;
  bool operator==(const Event&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Event& e) { return out << e.name << " " << e.payload; }
};

class RecordingShell : public app::ShellPort {
 public:
  std::shared_ptr<app::HomeViewPort> home_view() override {
    std::lock_guard lock(mutex);
    return view;
  }
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex);
    // Must come before the push_back below, which moves payload_json away.
    transcript->add("emit " + std::string(event) + " " + payload_json);
    events.push_back({std::string(event), std::move(payload_json)});
  }
  Result<void> open_url(const std::string& url) override {
    std::lock_guard lock(mutex);
    opened.push_back(url);
    transcript->add("open " + url);
    if (open_error) return fail(*open_error);
    return {};
  }
  void bring_main_to_front() override {
    std::lock_guard lock(mutex);
    ++fronted;
    transcript->add("front");
  }

  // Declared before view, whose initialiser uses it; members are initialised in this order.
  std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>();
  std::mutex mutex;
  std::shared_ptr<RecordingHomeView> view = std::make_shared<RecordingHomeView>(transcript);
  std::vector<Event> events;
  std::vector<std::string> opened;
  std::optional<std::string> open_error;
  int fronted = 0;
};

// An application handle over a recording shell, with a log and probes that are only recorded.
struct TestApp {
  TestApp() : states(std::make_shared<shell::StateRegistry>()), shell(std::make_shared<RecordingShell>()) {}

  // Handles made here share one states registry and one shell. The callbacks capture this TestApp,
  // so it must outlive every handle and every copy of their functions.
  app::AppHandle handle() {
    app::AppHandle h;
    h.states = states;
    h.shell = shell;
    h.log = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      log.emplace_back(line);
      shell->transcript->add("log " + std::string(line));
    };
    h.probe_starter = [this](const std::string& server) {
      std::lock_guard lock(mutex);
      probes.push_back(server);
      shell->transcript->add("probe " + server);
    };
    // A copy taken now: changes to settings after this call reach only handles made later.
    h.settings = std::make_shared<const Settings>(settings);
    return h;
  }
  app::LogFn log_fn() { return handle().log; }

  std::shared_ptr<shell::StateRegistry> states;
  std::shared_ptr<RecordingShell> shell;
  // What the handles made from here carry as the settings read at start-up.
  Settings settings;
  std::mutex mutex;
  std::vector<std::string> log;
  std::vector<std::string> probes;
};

}  // namespace vornix::test
