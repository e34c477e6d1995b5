/*
 * Converts the platform's JSON replies into deploy records and writes records back as JSON text.
 * Reading pairs a field table with a callback that gets the field's index in that table, so table
 * order and branch order must agree. app_info serves both replies and hands the gallery object on
 * to gallery_links, one level deeper each time. Writing appends straight to one string, with
 * commas and braces placed by hand. Making links absolute is a separate step on a finished record.
 */
#include "deploy/deploy_records.hpp"

#include <array>

#include "base/json_quote.hpp"
#include "base/strict_json.hpp"

namespace vornix::deploy {
namespace {

using strict_json::Field;
using strict_json::Reader;

// The position here is the index gallery_links branches on: 0 is itemUrl, 1 is classUrl, and its
// last branch takes classTag. Moving an entry without its branch would store a text in the wrong
// member.
constexpr std::array<Field, 3> kGalleryFields{
    {{"itemUrl", true, true}, {"classUrl", false, true}, {"classTag", false, true}}};

void gallery_links(Reader& r, int level, GalleryLinks& g) {
  strict_json::read_record(r, level, "GalleryLinks", kGalleryFields, "struct GalleryLinks with 3 elements",
                           [&](std::size_t i, int) {
                             if (i == 0) g.item_url = strict_json::read_text(r);
                             else if (i == 1) strict_json::read_optional_text(r, g.class_url);
                             else strict_json::read_optional_text(r, g.class_tag);
                           });
}

// app_info switches on these positions: "live" is 4, "deployedAt" is 6, and "gallery" at 8 falls
// to the default. A new field needs a larger array, a case of its own ahead of the default, and a
// new count in the "with 9 elements" text.
constexpr std::array<Field, 9> kAppFields{{
    {"id", true, true},
    {"title", true, true},
    {"url", true, true},
    {"base", true, true},
    {"live", true, true},
    {"disabled", true, true},
    {"deployedAt", false, true},
    {"commitSha", false, true},
    {"gallery"},
}};

void app_info(Reader& r, int level, AppInfo& a) {
  strict_json::read_record(r, level, "AppInfo", kAppFields, "struct AppInfo with 9 elements",
                           [&](std::size_t i, int lv) {
                             switch (i) {
                               case 0: a.id = strict_json::read_text(r); break;
                               case 1: a.title = strict_json::read_text(r); break;
                               case 2: a.url = strict_json::read_text(r); break;
                               case 3: a.base = strict_json::read_text(r); break;
                               case 4: a.live = strict_json::read_bool_strict(r); break;
                               case 5: a.disabled = strict_json::read_bool_strict(r); break;
                               case 6: strict_json::read_optional_text(r, a.deployed_at); break;
                               case 7: strict_json::read_optional_text(r, a.commit_sha); break;
                               default:
                                 // One character of lookahead tells the two forms apart: in JSON a
                                 // value that starts with 'n' can be nothing but null. Anything
                                 // else goes to gallery_links.
                                 if (r.peek() == 'n') {
                                   r.read_null();
                                   a.gallery.reset();
                                 } else {
                                   // The optional needs a value before gallery_links can fill it
                                   // through a reference.
                                   a.gallery.emplace();
                                   gallery_links(r, lv + 1, *a.gallery);
                                 }
                             }
                           });
}

// The key is copied without escaping, so it must be a plain name with no quote or backslash. The
// value does go through append_json_string.
void put_text(std::string& out, std::string_view key, std::string_view value) {
  out += '"';
  out += key;
  out += "\":";
  append_json_string(out, value);
}

// None becomes null and the key stays. A present but empty string still takes the put_text path,
// so the two remain distinct.
void put_optional(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (value) return put_text(out, key, *value);
  out += '"';
  out += key;
  out += "\":null";
}

void put_bool(std::string& out, std::string_view key, bool value) {
  out += '"';
  out += key;
  out += value ? "\":true" : "\":false";
}

// Keeps the order of kAppFields. Each comma is written by hand between two members, so a member
// added here must bring its own.
void append_app(std::string& out, const AppInfo& a) {
  out += '{';
  put_text(out, "id", a.id);
  out += ',';
  put_text(out, "title", a.title);
  out += ',';
  put_text(out, "url", a.url);
  out += ',';
  put_text(out, "base", a.base);
  out += ',';
  put_bool(out, "live", a.live);
  out += ',';
  put_bool(out, "disabled", a.disabled);
  out += ',';
  put_optional(out, "deployedAt", a.deployed_at);
  out += ',';
  put_optional(out, "commitSha", a.commit_sha);
  out += ",\"gallery\":";
  if (!a.gallery) {
    // This brace closes the app object, because the early return skips the "}}" below that closes
    // gallery and app together.
    out += "null}";
    return;
  }
  out += '{';
  put_text(out, "itemUrl", a.gallery->item_url);
  out += ',';
  put_optional(out, "classUrl", a.gallery->class_url);
  out += ',';
  put_optional(out, "classTag", a.gallery->class_tag);
  out += "}}";
}

// On success the text becomes href() of the parsed URL, also when the link was absolute before.
void resolve(const net::Url& origin, std::string& link) {
  auto url = net::parse_url(link, &origin);
  if (url) link = url->href();
}

}  // namespace

Result<AppReply> read_app_reply(std::string_view body) {
  static constexpr std::array<Field, 1> kFields{{{"app", true, true}}};
  return strict_json::read_whole<AppReply>(body, [](Reader& r, AppReply& reply) {
    // The outermost record is level 1; the app inside it is read at lv + 1. The index is ignored
    // since the table has a single field.
    strict_json::read_record(r, 1, "AppReply", kFields, "struct AppReply with 1 element",
                             [&](std::size_t, int lv) { app_info(r, lv + 1, reply.app); });
  });
}

Result<DeployStatus> read_deploy_status(std::string_view body) {
  static constexpr std::array<Field, 3> kFields{{{"app", false, true}, {"canDeploy", true, true}, {"isApp"}}};
  return strict_json::read_whole<DeployStatus>(body, [](Reader& r, DeployStatus& s) {
    strict_json::read_record(r, 1, "DeployStatus", kFields, "struct DeployStatus with 3 elements",
                             [&](std::size_t i, int lv) {
                               if (i == 0) {
                                 // The same lookahead as for the gallery: null leaves the status
                                 // without an app, anything else is read as an app record.
                                 if (r.peek() == 'n') {
                                   r.read_null();
                                   s.app.reset();
                                 } else {
                                   s.app.emplace();
                                   app_info(r, lv + 1, *s.app);
                                 }
                               } else if (i == 1) {
                                 s.can_deploy = strict_json::read_bool_strict(r);
                               } else {
                                 s.is_app = strict_json::read_bool_or_false(r);
                               }
                             });
  });
}

std::string app_info_json(const AppInfo& app) {
  std::string out;
  append_app(out, app);
  return out;
}

std::string deploy_status_json(const DeployStatus& status) {
  std::string out = "{\"app\":";
  // append_app closes its own braces, so after either branch the text ends right behind the app
  // value and the comma can follow.
  if (status.app) append_app(out, *status.app);
  else out += "null";
  out += ',';
  put_bool(out, "canDeploy", status.can_deploy);
  out += ',';
  put_bool(out, "isApp", status.is_app);
  out += '}';
  return out;
}

// The record is taken by value, so a caller that passes a copy keeps its original links. base and
// the gallery's class_tag are left as they are.
AppInfo resolve_app_links(const net::Url& origin, AppInfo app) {
  resolve(origin, app.url);
  if (app.gallery) {
    resolve(origin, app.gallery->item_url);
    if (app.gallery->class_url) resolve(origin, *app.gallery->class_url);
  }
  return app;
}

}  // namespace vornix::deploy
