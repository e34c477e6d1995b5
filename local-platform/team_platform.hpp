#pragma once
// A stateful stand-in of the platform's team endpoints on 127.0.0.1: users known by their "sid"
// cookie, one activity with its team, the lease (ttl per test, takeover pending or forced,
// release, expiry), the order queue with its claims and step logs, the board and the state, a
// journal of requests and lease changes, and faults per path and user.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <memory>

#include "local-platform/http_server.hpp"

namespace vornix::test {

class TeamPlatform {
 public:
  struct User {
    std::string id;
    std::string name;
    bool in_team = true;
  };

  // A fault answers requests to one path (of one user, or of every user) instead of the platform.
  struct Fault {
    int status = 0;                // with body: an error reply
    std::string body;
    bool junk = false;             // 200 with a body that is not JSON
    std::chrono::milliseconds delay{0};  // answers normally after this pause
    bool cut = false;              // closes the connection without a reply
    bool no_answer = false;        // keeps the connection open and never answers
    std::string redirect_to;       // 302 to this address (another origin)
    int times = -1;                // how many requests it answers; -1: all
  };

  // `now` gives the platform's time for lease expiry (a fake clock's, or the real one). The server
  // listens on `preferred_port` unless it is 0 or taken.
  explicit TeamPlatform(std::function<std::chrono::steady_clock::time_point()> now = {}, std::uint16_t preferred_port = 0);
  ~TeamPlatform();

  std::string origin() const { return server_.origin(); }
  TestHttpServer& server() { return server_; }

  static constexpr const char* kProject = "proj-1";
  static constexpr const char* kActivity = "act-1";

  // Users by sid; a browser without sid is signed in as the first user added who has not signed
  // in yet (whose sid did not come with a home page, nor back after it was handed out), and stays
  // that user until a request carries that user's sid.
  void add_user(const std::string& sid, User user);
  void set_lease_ttl(std::uint64_t seconds);
  // The team's activity (kProject and kActivity unless set).
  void set_activity(std::string project, std::string activity);
  // For a home page served beside the team routes: the sid a browser without one is signed in
  // with (to set as its cookie), as the team's own home pages do; nullopt for none.
  std::optional<std::string> sign_in_browser(const RecordedRequest& request);
  // How many users have signed in so far.
  std::size_t signed_in() const;
  // What outlives a restart (orders and board) as JSON, and setting it back.
  std::string saved_state() const;
  void restore_state(const std::string& saved);
  // The team repository the state names.
  void set_repo(std::string path, std::optional<std::string> head);
  void set_ai(const std::string& ai_json);
  void fault(const std::string& path, Fault fault, const std::optional<std::string>& user_id = std::nullopt);
  void clear_faults();

  // Adds an order directly (as if a user had sent it), its members as a JSON object; gives its id.
  std::string add_order(const std::string& fields_json);
  // The orders as a JSON array, the board as JSON ("null" for none).
  std::string orders() const;
  std::string board() const;
  std::optional<std::string> holder_device() const;
  // "METHOD path user" per request, and "lease {user}/{device}", "lease released", "lease expired".
  std::vector<std::string> journal() const;
  std::size_t count(const std::string& method_and_path) const;

  // One journalled request with who sent it and who held the lease when it came.
  struct Entry {
    std::string method, path, user_id;
    std::string body;                        // the request's body as sent
    std::string holder_user, holder_device;  // empty when no lease was held
  };
  std::vector<Entry> entries() const;
  // Keeps only the newest `count` journal lines and entries (all of them by default).
  void limit_journal(std::size_t count);

  // Stores what a request changed before it is answered: a request whose change `store` could
  // not keep (it gives why) is answered 507 with that reason.
  void store_changes_with(std::function<std::optional<std::string>()> store);
  // The team repository's head as the state gives it, read at each state request (for a real
  // repository that moves); replaces the head of set_repo.
  void set_repo_head_source(std::function<std::optional<std::string>()> head);
  // Browsers without sid are signed in as this user again, in place of the user being handed
  // out (a laptop that lost its session cookie).
  void sign_in_next(const std::string& sid);
  // For routes served beside the platform (the team's git repository): journals the request
  // and answers whether its sid names a user.
  bool admit(const RecordedRequest& request);

 private:
  struct State;
  void handle(const RecordedRequest& request, ReplyWriter& writer);

  std::unique_ptr<State> state_;  // outlives the server's threads
  TestHttpServer server_;
};

}  // namespace vornix::test
