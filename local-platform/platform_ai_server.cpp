/*
 * Plays back scripted replies on the two model routes. A caller builds an AiReply as a list of
 * steps and queues it, for one request kind or for all; the chat handler copies the next reply out
 * under the mutex and writes it after unlocking, so a reply that pauses or holds does not block
 * the queues. The functions at the end build the event text that such steps send.
 */
#include "local-platform/platform_ai_server.hpp"

#include "base/json_quote.hpp"

namespace vornix::test {

// With whole_ set, write() sends the body in one reply and does not look at the steps, so steps
// added to this reply have no effect.
AiReply AiReply::status(int status, std::string body, Headers headers) {
  AiReply r(status);
  r.body_ = std::move(body);
  r.headers_ = std::move(headers);
  r.whole_ = true;
  return r;
}

// Returns the reply itself so that steps chain. A chain begun on a temporary must be copied or
// passed on within the same expression, as the reference dies with it.
AiReply& AiReply::send(std::string bytes) {
  steps_.push_back({Step::kSend, std::move(bytes)});
  return *this;
}
AiReply& AiReply::pause(std::chrono::milliseconds d) {
  steps_.push_back({Step::kPause, {}, d});
  return *this;
}
AiReply& AiReply::hold() {
  steps_.push_back({Step::kHold});
  return *this;
}
// Copies of the reply share the gate: opening it once releases them all, and a later repeat of the
// reply passes straight through.
AiReply& AiReply::wait(std::shared_ptr<std::atomic<bool>> gate) {
  steps_.push_back({Step::kWait, {}, {}, std::move(gate)});
  return *this;
}
AiReply& AiReply::cut() {
  steps_.push_back({Step::kCut});
  return *this;
}

// Changes nothing in the reply, so one reply can be played again. A failed write or pause ends it
// at once, and steps after a hold or a cut are not reached.
void AiReply::write(ReplyWriter& w) const {
  if (whole_) {
    w.reply(status_, headers_, body_);
    return;
  }
  Headers headers = headers_;
  headers.emplace_back("Content-Type", "text/event-stream");
  if (!w.chunked_head(status_, headers)) return;
  for (const auto& step : steps_) {
    switch (step.kind) {
      case Step::kSend:
        if (!w.chunk(step.bytes)) return;
        break;
      case Step::kPause:
        if (!w.pause(step.pause)) return;
        break;
      case Step::kHold:
        w.hold();
        return;
      case Step::kCut:
        w.close();
        return;
      case Step::kWait:
        // Looks at the gate every 20 ms; the pause in between is also what notices that the wait
        // should end early.
        while (!step.gate->load())
          if (!w.pause(std::chrono::milliseconds(20))) return;
        break;
    }
  }
  w.end_chunks();
}

// own_ is declared before server_, so the server exists when the reference binds to it. The routes
// are added in the body, once the mutex and queues are built.
PlatformAiServer::PlatformAiServer() : own_(std::make_unique<TestHttpServer>()), server_(*own_) { add_routes(); }

PlatformAiServer::PlatformAiServer(TestHttpServer& server) : server_(server) { add_routes(); }

// An own server stops first: its handlers use the queue below.
PlatformAiServer::~PlatformAiServer() { own_.reset(); }

void PlatformAiServer::add_routes() {
  server_.route("POST", "/api/v1/chat/completions", [this](const RecordedRequest& request, ReplyWriter& w) {
    std::unique_lock lock(mutex_);
    // Replies scripted for the request's kind come first, in order; the last one keeps answering.
    if (auto kind = request.header("x-vornix-kind"); kind && by_kind_.contains(*kind) && !by_kind_[*kind].empty()) {
      // The last reply of a kind stays in its queue, so once a kind has one, its requests no
      // longer reach the common queue.
      auto& queue = by_kind_[*kind];
      AiReply reply = queue.front();
      if (queue.size() > 1) queue.pop_front();
      lock.unlock();
      reply.write(w);
      return;
    }
    if (chat_.empty()) {
      lock.unlock();
      w.reply(500, {}, "no reply scripted");
      return;
    }
    AiReply reply = chat_.front();
    // With A and B queued, the first request gets A and later ones B. If C is queued after B has
    // been served, the next request still gets B once more, then C.
    if (chat_.size() > 1) chat_.pop_front();
    lock.unlock();
    reply.write(w);
  });
  server_.route("GET", "/api/v1/models", [this](const RecordedRequest&, ReplyWriter& w) {
    std::unique_lock lock(mutex_);
    int status = models_status_;
    std::string body = models_body_;
    lock.unlock();
    w.reply(status, {{"Content-Type", "application/json"}}, body);
  });
}

void PlatformAiServer::queue_chat(AiReply reply) {
  std::lock_guard lock(mutex_);
  chat_.push_back(std::move(reply));
}

void PlatformAiServer::queue_chat_for(const std::string& kind, AiReply reply) {
  std::lock_guard lock(mutex_);
  by_kind_[kind].push_back(std::move(reply));
}

// A request without the header does not match even an empty kind, since an empty optional equals
// no string.
std::vector<RecordedRequest> PlatformAiServer::chat_requests_of(const std::string& kind) const {
  std::vector<RecordedRequest> out;
  for (auto& r : chat_requests())
    if (r.header("x-vornix-kind") == kind) out.push_back(std::move(r));
  return out;
}

void PlatformAiServer::set_models(int status, std::string body) {
  std::lock_guard lock(mutex_);
  models_status_ = status;
  models_body_ = std::move(body);
}

std::vector<RecordedRequest> PlatformAiServer::chat_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests()) {
    if (r.path == "/api/v1/chat/completions") out.push_back(std::move(r));
  }
  return out;
}

namespace {

std::string quoted(std::string_view text) { return json_quote(text); }

}  // namespace

// The blank line ends the event, so the JSON must be on one line: a raw line break in it would
// split the data.
std::string sse(std::string_view json_text) { return "data: " + std::string(json_text) + "\n\n"; }

std::string sse_text(std::string_view piece) {
  return sse(R"({"choices":[{"index":0,"delta":{"role":"assistant","content":)" + quoted(piece) + "}}]}");
}

std::string sse_reasoning(std::string_view piece) {
  return sse(R"({"choices":[{"index":0,"delta":{"reasoning":)" + quoted(piece) + "}}]}");
}

// Empty parts are left out, so a call can come in pieces under one index. For index 0 and only the
// arguments "{}", the call is {"index":0,"function":{"arguments":"{}"}}; the arguments travel as a
// string, not as an object.
std::string sse_tool_call(int index, std::string_view id, std::string_view name, std::string_view arguments) {
  std::string call = R"({"index":)" + std::to_string(index);
  if (!id.empty()) call += R"(,"id":)" + quoted(id) + R"(,"type":"function")";
  call += R"(,"function":{)";
  std::string fn;
  if (!name.empty()) fn += R"("name":)" + quoted(name);
  if (!arguments.empty()) fn += (fn.empty() ? "" : ",") + std::string(R"("arguments":)") + quoted(arguments);
  call += fn + "}}";
  return sse(R"({"choices":[{"index":0,"delta":{"tool_calls":[)" + call + "]}}]}");
}

std::string sse_finish(std::string_view reason) {
  return sse(R"({"choices":[{"index":0,"delta":{},"finish_reason":)" + quoted(reason) + "}]}");
}

// The end mark is not JSON, so a reader has to test for it before parsing.
std::string sse_done() { return "data: [DONE]\n\n"; }

}  // namespace vornix::test
