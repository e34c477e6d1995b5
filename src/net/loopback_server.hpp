#pragma once
// The core of the program's small loopback HTTP/1.1 servers: one request per connection,
// "Connection: close" on every reply. A connection that fails before its request is complete is
// closed without a reply. The accept loop itself reads each request head, with a time limit for
// the whole head; a connection gets a thread only once its head is complete (or too long), so idle
// connections and slow heads cost no thread and cannot take every thread from whole requests.
// Threads come from a pool that grows while every thread is busy (up to a bound) and shrinks again
// when they have stayed idle. A server may answer on the accept loop itself what needs no more than a
// look at a file: handing a connection to a thread costs more than such a reply; and it may have its threads only make
// replies, which the loop then sends, so that a client that reads slowly or not at all holds no
// thread. Every send, on the loop or on a thread, ends the connection once the client has taken no
// byte for kSendStall, and none raises SIGPIPE, whether the program ignores it or not.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "net/http_client.hpp"

namespace vornix::net {

// A client that takes no byte of a reply for this long is cut off: it holds neither a thread nor
// a place for longer.
inline constexpr std::chrono::milliseconds kSendStall{8'000};

struct RequestLimits {
  std::chrono::milliseconds receive_timeout{30'000};  // per receive call
  std::chrono::milliseconds head_time{5'000};         // the whole head, from its first byte
  std::chrono::milliseconds body_time{5'000};         // the whole body, from the start of reading it
  std::size_t read_size = 8192;                       // bytes per receive call
  std::size_t max_head = 65536;                       // no blank line within more than this: fail
  std::size_t max_body = 8 * 1024 * 1024;             // a longer Content-Length: fail
};

struct ServerRequest {
  std::string method;
  std::string target;  // as sent, query included
  HttpHeaders headers;  // arrival order, names as sent, values trimmed
  std::string body;
};

// "Name: value" split at the first ':' with Unicode white space trimmed from both; none without ':'.
std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line);

// A request head without its blank line: request line and header lines. Bytes that are not UTF-8
// become U+FFFD; lines without ':' are skipped.
ServerRequest parse_request_head(std::string_view head);

// An unsigned decimal with an optional leading '+'; none when it does not parse or overflows.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Reads one request: head up to the blank line, then as many body bytes as its Content-Length
// says (a missing or unreadable length is 0; a peer that closes early gives a shorter body).
// `received` holds the bytes already read from the connection (the accept loop's). None when the
// connection failed before the request was complete, or its head or its body took longer than
// their limits.
std::optional<ServerRequest> read_request(int fd, const RequestLimits& limits = {}, std::string received = {});

// True once `received` holds the blank line that ends a request head.
bool head_complete(std::string_view received);

// The standard reason phrase, empty when the status has none.
std::string_view reason_phrase(int status);

// Writes everything; false when the peer is gone or took no byte for kSendStall.
bool write_all(int fd, std::string_view bytes);

// A complete reply: status line, Content-Type, Content-Length, "Connection: close", body.
// `reason` is used when the status has no standard phrase.
bool write_reply(int fd, int status, std::string_view content_type, std::string_view body,
                 std::string_view reason = "Error");

// Closes the connection with a reset (SO_LINGER 0), so the peer never takes a cut reply for a
// whole one.
void reset_connection(UniqueFd connection);

struct ServeLimits {
  std::size_t max_serving = 64;   // connections answered at once, each on a thread of its own
  // Accepted, waiting for their head or a thread, or sending a reply from the loop. Beyond, the
  // one that has been silent longest (no byte of its head, or none of its reply taken) is closed,
  // once it has been silent for `silent_grace`; else the newest unfinished head gives way, so that
  // a flood of idle connections does not push out one made just before it whose head comes a
  // moment later; but once the loop has been full for `silent_grace`, the unfinished head silent
  // longest does, so that a flood that keeps reconnecting does not push out each connection made
  // between its own. When none may go, the new connection is closed.
  std::size_t max_waiting = 256;
  std::chrono::milliseconds silent_grace{2'000};
  std::chrono::milliseconds max_wait{30'000};   // a connection that waited this long for either is closed
  std::chrono::milliseconds head_time{5'000};   // a head not complete this long after its first byte: closed
  std::size_t max_head = 65536;                 // more than this without the blank line: handed over as it is
  std::chrono::milliseconds keep_idle{10'000};  // an unused thread (beyond two) ends after this
  std::chrono::milliseconds send_stall = kSendStall;  // a reply no byte of which was taken for this long: cut
};

// What `serve` gets: the connection, and the bytes the loop read from it (the head with its
// blank line and whatever followed it in the same reads, or more than max_head bytes of a head).
using ServeConnection = std::function<void(UniqueFd connection, std::string received)>;

// Bytes that follow a part of a reply's file, then the file again from `offset` up to `end`.
struct ReplyPiece {
  std::string bytes;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;
};

// A reply that a thread made and the loop sends: `bytes`, then the bytes of `file` from `offset`
// up to `end`, then each of `more` in turn (a file that ends before it cuts the reply, which then
// ends with a reset). So text is put around parts of a file without a copy of the file.
struct LoopReply {
  std::string bytes;
  UniqueFd file;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;
  std::vector<ReplyPiece> more;
};

// Optional: the reply to a head (the same `received` bytes), made on the accept loop itself
// without waiting on anything, or none to leave the connection to a thread. Meant for replies that
// need no more than a look at a file, which then cost no thread hand-over: the loop sends them as
// the socket takes them (a reply cut short ends with a reset) and closes the connection.
using AnswerAtOnce = std::function<std::optional<LoopReply>(std::string_view received)>;

// What a pool thread makes of a head (the same `received` bytes) without touching the connection;
// none closes it unanswered.
using MakeReply = std::function<std::optional<LoopReply>(std::string received)>;

// Starts the accept loop on a thread of its own; it runs for the rest of the program. Each
// accepted IPv4 or IPv6 connection stays in the loop, which reads its head without blocking,
// until the head is complete (or longer than max_head); `answer_at_once` may then answer it there,
// else once a thread is free it is handed to `serve` on a pool thread, as a blocking socket whose
// sends give up after send_stall without progress. A connection whose peer closes or fails first
// is closed. Accept errors are skipped (after a 50 ms pause, so a full descriptor table does not
// spin the loop; none for a connection reset in the queue). A few connections are accepted per
// turn of the loop, so that a stream of new ones never holds back the heads and replies of those
// accepted before. Fails when the listener's thread cannot be started.
Result<void> serve_connections(UniqueFd listener, ServeConnection serve, ServeLimits limits = {},
                               AnswerAtOnce answer_at_once = {});

// The same, but the threads only make replies, which the loop sends.
Result<void> serve_replies(UniqueFd listener, MakeReply make_reply, ServeLimits limits = {},
                           AnswerAtOnce answer_at_once = {});

}  // namespace vornix::net
