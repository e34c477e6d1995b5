#pragma once
// A workspace with one activity folder, an application handle with DeployState, and the platform's
// app endpoints on a loopback server that the deploy's client talks to.
#include <filesystem>
#include <string>

#include "deploy/deploy_state.hpp"
#include "local-platform/deploy_api.hpp"
#include "local-platform/http_server.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace vornix::test {

struct DeployFixture {
  TempDir root;
  std::filesystem::path workspace = root / "workspace";
  std::filesystem::path activity = workspace / "act";
  TestHttpServer server;
  DeployApi api{server};
  TestApp app;
  std::shared_ptr<deploy::DeployState> state = std::make_shared<deploy::DeployState>();
  std::string cookies = "session=s1";

  DeployFixture() {
    std::filesystem::create_directories(activity);
    app.settings.workspace = workspace.string();
    app.settings.path = "/usr/bin:/bin";
    app.settings.data_dir = (root / "data").string();
    app.states->manage(state);
    state->make_client = [this](const app::AppHandle&) -> Result<app::PlatformClient> {
      net::HttpClient::Settings s;
      s.user_agent = "Vornix/0.2.15";
      s.total_timeout = std::chrono::seconds(20);
      return app::PlatformClient{*net::parse_url(server.origin()), cookies, net::HttpClient(s)};
    };
  }

  void write(const std::string& rel, const std::string& text) const {
    auto p = activity / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
};

}  // namespace vornix::test
