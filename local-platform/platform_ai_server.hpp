#pragma once
// The platform's model relay as a scripted loopback server: "/api/v1/chat/completions" answers
// with queued replies (event streams that may stall or be cut, or error statuses), and
// "/api/v1/models" with a set body. Every request is recorded byte for byte by the server.
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "local-platform/http_server.hpp"

namespace vornix::test {

// One scripted chat reply, built step by step.
class AiReply {
 public:
  // A 200 event stream ("text/event-stream", chunked), each send() one chunk.
  static AiReply stream() { return AiReply(200); }
  // A whole reply with this status, body and extra headers.
  static AiReply status(int status, std::string body, Headers headers = {});

  AiReply& send(std::string bytes);
  AiReply& pause(std::chrono::milliseconds d);
  // Sends nothing more and keeps the connection open until the client leaves.
  AiReply& hold();
  // Sends nothing until the gate is opened (or the client leaves).
  AiReply& wait(std::shared_ptr<std::atomic<bool>> gate);
  // Closes the connection without ending the chunked body.
  AiReply& cut();

  void write(ReplyWriter& w) const;

 private:
  explicit AiReply(int status) : status_(status) {}
  struct Step {
    enum Kind { kSend, kPause, kHold, kCut, kWait } kind;
    std::string bytes;
    std::chrono::milliseconds pause{};
    std::shared_ptr<std::atomic<bool>> gate;
  };
  int status_;
  std::string body_;
  Headers headers_;
  bool whole_ = false;
  std::vector<Step> steps_;
};

class PlatformAiServer {
 public:
  // On a server of its own.
  PlatformAiServer();
  // The two routes added to another server (the platform stand-in's), which must outlive this.
  explicit PlatformAiServer(TestHttpServer& server);
  ~PlatformAiServer();
  PlatformAiServer(const PlatformAiServer&) = delete;
  PlatformAiServer& operator=(const PlatformAiServer&) = delete;

  std::string origin() const { return server_.origin(); }
  std::string chat_url() const { return server_.url("/api/v1/chat/completions"); }

  // Chat replies are served in the order queued; the last one keeps answering.
  void queue_chat(AiReply reply);
  // Replies for requests whose "x-vornix-kind" is `kind` ("order", "board", "chat"), served before
  // the common queue; the last one keeps answering.
  void queue_chat_for(const std::string& kind, AiReply reply);
  void set_models(int status, std::string body);

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> chat_requests() const;
  std::vector<RecordedRequest> chat_requests_of(const std::string& kind) const;
  TestHttpServer& server() { return server_; }

 private:
  void add_routes();

  std::unique_ptr<TestHttpServer> own_;
  TestHttpServer& server_;
  mutable std::mutex mutex_;
  std::deque<AiReply> chat_;
  std::map<std::string, std::deque<AiReply>> by_kind_;
  int models_status_ = 404;
  std::string models_body_;
};

// Event-stream lines as the relay writes them: "data: <json>\n\n".
std::string sse(std::string_view json_text);
std::string sse_text(std::string_view piece);  // a content delta; the piece is JSON-escaped
std::string sse_reasoning(std::string_view piece);
std::string sse_tool_call(int index, std::string_view id, std::string_view name, std::string_view arguments);
std::string sse_finish(std::string_view reason);
std::string sse_done();

}  // namespace vornix::test
