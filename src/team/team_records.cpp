/*
 * Turns the reply bodies of the team endpoints into records and writes orders and small records
 * back as compact JSON. A public reader passes the whole body to read_whole with a callback that
 * starts at level 1; the callback walks the object with read_record, which hands it the index of a
 * member in a field table and the level for nested values. Table rows and branches are thus tied
 * only by position, and a change to one needs the same change in the other. Optional members treat
 * JSON null as absent. The write functions append to the caller's string, so a larger document can
 * be built in one buffer.
 */
#include "team/team_records.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "base/json_quote.hpp"
#include "base/strict_json.hpp"

namespace vornix::team {

// Defaulted here because json.hpp makes Json a complete type in this file, which std::vector<Json>
// needs to copy or destroy its elements.
Order::Order() = default;
Order::~Order() = default;
Order::Order(const Order&) = default;
Order::Order(Order&&) noexcept = default;
Order& Order::operator=(const Order&) = default;
Order& Order::operator=(Order&&) noexcept = default;
// Compares by a list kept by hand: a member added to Order must be added here too, or two orders
// that differ only in it count as equal. Steps are compared as JSON values, element by element.
bool operator==(const Order& a, const Order& b) {
  return a.id == b.id && a.author_id == b.author_id && a.author_name == b.author_name && a.text == b.text &&
         a.mode == b.mode && a.status == b.status && a.result == b.result && a.commit_sha == b.commit_sha &&
         a.steps == b.steps && a.revert_of == b.revert_of && a.revert_sha == b.revert_sha &&
         a.runner_device_id == b.runner_device_id && a.cancel_requested == b.cancel_requested &&
         a.created_at == b.created_at && a.started_at == b.started_at && a.finished_at == b.finished_at;
}

// With move operations declared and no copy operations, Steps can be moved but not copied.
Steps::Steps() = default;
Steps::~Steps() = default;
Steps::Steps(Steps&&) noexcept = default;
Steps& Steps::operator=(Steps&&) noexcept = default;

namespace {

using strict_json::Field;
using strict_json::Reader;

// A list of free JSON values; null as empty, anything but an array fails.
void json_list(Reader& r, int level, std::vector<Json>& out) {
  // Emptied first, so null and [] give the same empty list and elements from an earlier use of the
  // vector cannot mix with the new ones.
  out.clear();
  int c = r.peek();
  // No JSON value other than null starts with n, so one character is enough to choose the branch.
  if (c == 'n') {
    r.read_null();
    return;
  }
  // There is no return after this call, so fail_type must not come back; otherwise open would run
  // on a value that is not an array.
  if (c != '[') r.fail_type("a sequence");
  // The array sits one level below the record that holds it. With level 1 it opens at 2, and
  // read_value below is given 2, the level of the container around the element, not of the element
  // itself.
  r.open(level + 1);
  bool first = true;
  while (r.next_element(first)) {
    // The slot is added before reading and filled in place, which saves a move of the finished
    // value.
    out.emplace_back();
    r.read_value(out.back(), level + 1);
  }
}

// The row number is the case number in order() below: row 7, commitSha, is stored by case 7.
// Moving a row without its case would put a value into the wrong member, often without a type
// error, since most members are text.
constexpr std::array<Field, 16> kOrderFields{{
    {"id", true, true},
    {"authorId"},
    {"authorName"},
    {"text", true, true},
    {"mode"},
    {"status", true, true},
    {"result"},
    {"commitSha"},
    {"steps"},
    {"revertOf"},
    {"revertSha"},
    {"runnerDeviceId"},
    {"cancelRequested"},
    {"createdAt"},
    {"startedAt"},
    {"finishedAt"},
}};

// Fills an order at the given level, which is the order's own. It is shared by the state's list,
// the claim reply and the single order reply, so the three agree on what an order is. A member
// whose case does not run keeps the value it already has in the Order.
void order(Reader& r, int level, Order& o) {
  strict_json::read_record(r, level, "Order", kOrderFields, "struct Order with 16 elements",
                           [&](std::size_t i, int lv) {
                             switch (i) {
                               case 0: o.id = strict_json::read_text(r); break;
                               case 1: o.author_id = strict_json::read_text_or_empty(r); break;
                               case 2: o.author_name = strict_json::read_text_or_empty(r); break;
                               case 3: o.text = strict_json::read_text(r); break;
                               case 4: o.mode = strict_json::read_text_or_empty(r); break;
                               case 5: o.status = strict_json::read_text(r); break;
                               case 6: strict_json::read_optional_text(r, o.result); break;
                               case 7: strict_json::read_optional_text(r, o.commit_sha); break;
                               // Passes lv unchanged because json_list adds the extra level for
                               // the array itself.
                               case 8: json_list(r, lv, o.steps); break;
                               case 9: strict_json::read_optional_text(r, o.revert_of); break;
                               case 10: strict_json::read_optional_text(r, o.revert_sha); break;
                               case 11: strict_json::read_optional_text(r, o.runner_device_id); break;
                               case 12: o.cancel_requested = strict_json::read_bool_or_false(r); break;
                               case 13: o.created_at = strict_json::read_text_or_empty(r); break;
                               case 14: strict_json::read_optional_text(r, o.started_at); break;
                               case 15: strict_json::read_optional_text(r, o.finished_at); break;
                             }
                           });
}

constexpr std::array<Field, 2> kHolderFields{{{"userId", true, true}, {"name"}}};
void holder(Reader& r, int level, Holder& h) {
  strict_json::read_record(r, level, "Holder", kHolderFields, "struct Holder with 2 elements",
                           [&](std::size_t i, int) {
                             // The table has two rows, so any index other than 0 is the name. A
                             // third row would need its own branch here.
                             if (i == 0) h.user_id = strict_json::read_text(r);
                             else h.name = strict_json::read_text_or_empty(r);
                           });
}

constexpr std::array<Field, 1> kTakeoverFields{{{"userId", true, true}}};
void takeover(Reader& r, int level, TakeoverPending& t) {
  // The index is ignored because the table has a single row; with a second one its value would
  // overwrite user_id.
  strict_json::read_record(r, level, "TakeoverPending", kTakeoverFields, "struct TakeoverPending with 1 element",
                           [&](std::size_t, int) { t.user_id = strict_json::read_text(r); });
}

constexpr std::array<Field, 2> kLeaseFields{{{"holder", true, true}, {"takeoverPending"}}};
void lease(Reader& r, int level, Lease& l) {
  strict_json::read_record(r, level, "Lease", kLeaseFields, "struct Lease with 2 elements",
                           [&](std::size_t i, int lv) {
                             // A null is handled here only for takeoverPending. The holder goes
                             // straight to read_record, as Lease has no way to express a missing
                             // holder.
                             if (i == 0) {
                               holder(r, lv + 1, l.holder);
                             } else if (r.peek() == 'n') {
                               r.read_null();
                               l.takeover_pending.reset();
                             } else {
                               // The object must exist before takeover() can fill it through the
                               // reference; emplace also discards what an earlier value held.
                               l.takeover_pending.emplace();
                               takeover(r, lv + 1, *l.takeover_pending);
                             }
                           });
}

// Null means that nobody holds the lease and gives an empty optional. The level is that of the
// lease object itself, hence lv + 1 at both callers.
void optional_lease(Reader& r, int level, std::optional<Lease>& out) {
  if (r.peek() == 'n') {
    r.read_null();
    out.reset();
    return;
  }
  out.emplace();
  lease(r, level, *out);
}

// Rows of these three tables are matched by the index k in the nested callbacks of build_state, in
// the same order.
constexpr std::array<Field, 3> kMeFields{{{"userId", true, true}, {"email"}, {"name"}}};
constexpr std::array<Field, 2> kTeamFields{{{"id", true, true}, {"name"}}};
constexpr std::array<Field, 2> kRepoFields{{{"path", true, true}, {"head"}}};
constexpr std::array<Field, 3> kAiFields{{{"active"}, {"queued"}, {"maxConcurrent"}}};
// The row number selects the case in build_state: 3 is the lease, 4 the orders, 5 the board.
constexpr std::array<Field, 7> kStateFields{{
    {"me", true, true},
    {"team", true, true},
    {"repo", true, true},
    {"lease", false, true},
    {"orders"},
    {"board"},
    {"ai"},
}};

// Reads the state in one pass over the text, so members are stored in whatever order read_record
// reports them and no case may rely on another having run.
void build_state(Reader& r, int level, BuildState& s) {
  strict_json::read_record(
      r, level, "BuildState", kStateFields, "struct BuildState with 7 elements", [&](std::size_t i, int lv) {
        switch (i) {
          case 0:
            // The nested callback has its own index k, counted in kMeFields; using the outer i
            // there would pick the wrong member. The level is unused because the members are plain
            // texts.
            strict_json::read_record(r, lv + 1, "Me", kMeFields, "struct Me with 3 elements", [&](std::size_t k, int) {
              if (k == 0) s.me.user_id = strict_json::read_text(r);
              else if (k == 1) s.me.email = strict_json::read_text_or_empty(r);
              else s.me.name = strict_json::read_text_or_empty(r);
            });
            break;
          case 1:
            strict_json::read_record(r, lv + 1, "TeamInfo", kTeamFields, "struct TeamInfo with 2 elements",
                                     [&](std::size_t k, int) {
                                       if (k == 0) s.team.id = strict_json::read_text(r);
                                       else s.team.name = strict_json::read_text_or_empty(r);
                                     });
            break;
          case 2:
            strict_json::read_record(r, lv + 1, "RepoInfo", kRepoFields, "struct RepoInfo with 2 elements",
                                     [&](std::size_t k, int) {
                                       if (k == 0) s.repo.path = strict_json::read_text(r);
                                       else strict_json::read_optional_text(r, s.repo.head);
                                     });
            break;
          case 3: optional_lease(r, lv + 1, s.lease); break;
          case 4: {
            s.orders.clear();
            // Unlike the steps of an order, a null is refused here: anything that does not begin
            // with [ fails the whole state.
            if (r.peek() != '[') r.fail_type("a sequence");
            r.open(lv + 1);
            bool first = true;
            while (r.next_element(first)) {
              s.orders.emplace_back();
              // An order lies two levels below the state's members: with lv 1 the array opens at
              // 2, the order is read at 3, and its steps array opens one deeper than the level its
              // callback gets.
              order(r, lv + 2, s.orders.back());
            }
            break;
          }
          case 5:
            // A null board becomes a null pointer, so code that reads the board tests the pointer
            // and need not look for a JSON null inside it.
            if (r.peek() == 'n') {
              r.read_null();
              s.board.reset();
            } else {
              // Filled through a pointer to non-const Json, then moved into the pointer to const
              // that the state keeps. After the move no changeable handle to the value is left
              // here.
              auto value = std::make_shared<Json>();
              r.read_value(*value, lv);
              s.board = std::move(value);
            }
            break;
          case 6:
            if (r.peek() == 'n') {
              r.read_null();
              s.ai.reset();
            } else {
              // Read into a local and assigned after the record is complete. Counts that are not
              // read stay 0.
              AiStats ai;
              strict_json::read_record(r, lv + 1, "AiStats", kAiFields, "struct AiStats", [&](std::size_t k, int) {
                // The three members have the same form, so the count is read once before the index
                // decides where it goes.
                auto n = strict_json::read_count(r);
                if (k == 0) ai.active = n;
                else if (k == 1) ai.queued = n;
                else ai.max_concurrent = n;
              });
              s.ai = ai;
            }
            break;
        }
      });
}

}  // namespace

// The body is the outermost object, hence level 1. The Result holds either the complete state or
// the reader's message.
Result<BuildState> read_build_state(std::string_view body) {
  return strict_json::read_whole<BuildState>(body, [](Reader& r, BuildState& s) { build_state(r, 1, s); });
}

// A reply may carry a lease and still say leader false, as when another device holds it, so the
// two are read independently. If ttlSeconds is not read, ttl_seconds keeps the 30 set in
// LeaseReply.
Result<LeaseReply> read_lease_reply(std::string_view body) {
  static constexpr std::array<Field, 3> kFields{{{"lease", false, true}, {"leader", true, true}, {"ttlSeconds"}}};
  return strict_json::read_whole<LeaseReply>(body, [](Reader& r, LeaseReply& l) {
    strict_json::read_record(r, 1, "LeaseReply", kFields, "struct LeaseReply with 3 elements",
                             [&](std::size_t i, int lv) {
                               if (i == 0) optional_lease(r, lv + 1, l.lease);
                               else if (i == 1) l.leader = strict_json::read_bool_strict(r);
                               else l.ttl_seconds = strict_json::read_count(r);
                             });
  });
}

// A null order is a successful reply with nothing claimed, which callers must tell apart from a
// failed read: the Result is good and its order is empty.
Result<Claimed> read_claimed(std::string_view body) {
  static constexpr std::array<Field, 1> kFields{{{"order", false, true}}};
  return strict_json::read_whole<Claimed>(body, [](Reader& r, Claimed& c) {
    strict_json::read_record(r, 1, "Claimed", kFields, "struct Claimed with 1 element", [&](std::size_t, int lv) {
      if (r.peek() == 'n') {
        r.read_null();
        c.order.reset();
      } else {
        c.order.emplace();
        order(r, lv + 1, *c.order);
      }
    });
  });
}

Result<Order> read_order(std::string_view body) {
  return strict_json::read_whole<Order>(body, [](Reader& r, Order& o) { order(r, 1, o); });
}

Result<Cancelled> read_cancelled(std::string_view body) {
  static constexpr std::array<Field, 1> kFields{{{"deleted"}}};
  return strict_json::read_whole<Cancelled>(body, [](Reader& r, Cancelled& c) {
    strict_json::read_record(r, 1, "Cancelled", kFields, "struct Cancelled with 1 element",
                             [&](std::size_t, int) { c.deleted = strict_json::read_bool_strict(r); });
  });
}

// Goes through json_list, so a null steps member gives an empty list, not an error.
Result<Steps> read_steps(std::string_view body) {
  static constexpr std::array<Field, 1> kFields{{{"steps"}}};
  return strict_json::read_whole<Steps>(body, [](Reader& r, Steps& s) {
    strict_json::read_record(r, 1, "Steps", kFields, "struct Steps with 1 element",
                             [&](std::size_t, int lv) { json_list(r, lv, s.steps); });
  });
}

void write_json_value(std::string& out, const Json& value) {
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The keys match kOrderFields in name and sequence, so written orders can be read by order()
// again. A new member needs a change in both places and in operator==. Empty optionals are written
// as null, not left out.
void write_order(std::string& out, const Order& o) {
  out += "{\"id\":";
  append_json_string(out, o.id);
  out += ",\"authorId\":";
  append_json_string(out, o.author_id);
  out += ",\"authorName\":";
  append_json_string(out, o.author_name);
  out += ",\"text\":";
  append_json_string(out, o.text);
  out += ",\"mode\":";
  append_json_string(out, o.mode);
  out += ",\"status\":";
  append_json_string(out, o.status);
  out += ",\"result\":";
  append_json_string_or_null(out, o.result);
  out += ",\"commitSha\":";
  append_json_string_or_null(out, o.commit_sha);
  out += ",\"steps\":[";
  for (std::size_t i = 0; i < o.steps.size(); ++i) {
    // The comma goes before an element and is skipped for the first: two steps a and b give [a,b],
    // and no steps give [].
    if (i) out += ',';
    write_json_value(out, o.steps[i]);
  }
  out += "],\"revertOf\":";
  append_json_string_or_null(out, o.revert_of);
  out += ",\"revertSha\":";
  append_json_string_or_null(out, o.revert_sha);
  out += ",\"runnerDeviceId\":";
  append_json_string_or_null(out, o.runner_device_id);
  out += ",\"cancelRequested\":";
  out += o.cancel_requested ? "true" : "false";
  out += ",\"createdAt\":";
  append_json_string(out, o.created_at);
  out += ",\"startedAt\":";
  append_json_string_or_null(out, o.started_at);
  out += ",\"finishedAt\":";
  append_json_string_or_null(out, o.finished_at);
  out += '}';
}

std::string order_json(const Order& order) {
  std::string out;
  write_order(out, order);
  return out;
}

// Uses the member names that kHolderFields reads.
void write_holder(std::string& out, const Holder& h) {
  out += "{\"userId\":";
  append_json_string(out, h.user_id);
  out += ",\"name\":";
  append_json_string(out, h.name);
  out += '}';
}

void write_team_info(std::string& out, const TeamInfo& t) {
  out += "{\"id\":";
  append_json_string(out, t.id);
  out += ",\"name\":";
  append_json_string(out, t.name);
  out += '}';
}

// The counts are unsigned and need no quoting or escaping: 1, 2 and 3 give
// {"active":1,"queued":2,"maxConcurrent":3}.
void write_ai_stats(std::string& out, const AiStats& ai) {
  out += "{\"active\":" + std::to_string(ai.active) + ",\"queued\":" + std::to_string(ai.queued) +
         ",\"maxConcurrent\":" + std::to_string(ai.max_concurrent) + "}";
}

}  // namespace vornix::team
