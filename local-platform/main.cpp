// vornix_standin: the platform stand-in of the tests as a program, so that the desktop program can
// be tried on a machine that cannot reach the real platform. scripts/run starts it when
// VORNIX_SERVER is not set. It prints its origin as the first line of standard output and serves
// until it is signalled or its parent ends:
// - "/desktop/explorer": one sample class project with an activity and the activity's open link;
// - "/api/v1/models" and "/api/v1/chat/completions": scripted replies, or, when
//   VORNIX_STANDIN_UPSTREAM names an OpenAI-compatible endpoint (its API root, such as
//   "http://localhost:11434/v1"), relayed to it (VORNIX_STANDIN_UPSTREAM_KEY: bearer key;
//   VORNIX_STANDIN_UPSTREAM_MODEL: the model, else the first one the endpoint lists).
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "local-platform/model_relay.hpp"
#include "net/http_client.hpp"
#include "local-platform/platform_ai_server.hpp"
#include "local-platform/platform_standin.hpp"

namespace vornix::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUsage =
    "usage: vornix_standin [--follow-open-link]\n"
    "Serves a stand-in of the platform on 127.0.0.1 and prints its origin.\n"
    "  --follow-open-link  the explorer page follows its open link once loaded (window tests)\n";

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// What a student's message gets from the scripted model: a thought, then a short answer in pieces.
AiReply scripted_reply() {
  AiReply r = AiReply::stream();
  r.send(sse_reasoning("로컬 stand-in이라 미리 정해 둔 답을 보내요.")).pause(40ms);
  for (const char* piece : {"안녕하세요! 저는 로컬 플랫폼의 연습용 AI예요. ", "정해 둔 답만 할 수 있어요. ",
                            "실제 모델과 이야기하려면 VORNIX_STANDIN_UPSTREAM에 OpenAI 호환 API 주소를 넣고 "
                            "다시 시작하세요."})
    r.send(sse_text(piece)).pause(40ms);
  r.send(sse_finish("stop")).send(sse_done());
  return r;
}

constexpr const char* kScriptedModels =
    R"({"object":"list","data":[{"id":"default","object":"model","root":"vornix-standin-scripted",)"
    R"("vornix":{"max_output_tokens":4096,"reasoning_effort":"low","images":false,"context_length":32768}}]})";

int run(int argc, char** argv) {
  bool follow = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--follow-open-link") {
      follow = true;
    } else {
      std::fputs(kUsage, a == "--help" || a == "-h" ? stdout : stderr);
      return a == "--help" || a == "-h" ? 0 : 2;
    }
  }

  // Started in the background by a script: end with it, even when it is killed outright.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) return 0;
  // The server threads inherit this mask; only the wait below takes the signals.
  sigset_t stop;
  sigemptyset(&stop);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, s);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  net::init_http();

  auto platform = std::make_unique<PlatformStandIn>(PlatformStandIn::Mode::sample);
  platform->follow_open_link_on_load(follow);
  std::unique_ptr<PlatformAiServer> scripted;
  std::unique_ptr<ModelRelay> relay;
  if (std::string base = env_text("VORNIX_STANDIN_UPSTREAM"); !base.empty()) {
    relay = std::make_unique<ModelRelay>(
        Upstream{base, env_text("VORNIX_STANDIN_UPSTREAM_KEY"), env_text("VORNIX_STANDIN_UPSTREAM_MODEL")});
    relay->add_routes(platform->server());
  } else {
    scripted = std::make_unique<PlatformAiServer>(platform->server());
    scripted->set_models(200, kScriptedModels);
    scripted->queue_chat(scripted_reply());
  }
  std::printf("%s\n", platform->origin().c_str());
  std::fflush(stdout);
  if (relay) std::fprintf(stderr, "vornix_standin: chat completions go to %s\n", env_text("VORNIX_STANDIN_UPSTREAM").c_str());

  int signal_number = 0;
  sigwait(&stop, &signal_number);
  // The server first: its handlers use the model routes' objects.
  platform.reset();
  return 0;
}

}  // namespace
}  // namespace vornix::test

int main(int argc, char** argv) {
  try {
    return vornix::test::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vornix_standin: %s\n", e.what());
    return 1;
  }
}
