/*
 * Reads relationship parts and works out the part names they point to. parse_relationships passes
 * each internal target through resolve_part_target, and office_document_part then picks the main
 * part from the resulting list. part_dir and rels_name_of give the folder and the ".rels" name
 * that belong to a part.
 */
#include "links/doctext/package_relationships.hpp"

#include "links/doctext/part_names.hpp"
#include "links/doctext/xml_namespaces.hpp"
#include "links/doctext/xml_pull.hpp"

namespace vornix::links {

namespace {

constexpr std::string_view kOfficeDocumentTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument"};

}  // namespace

std::optional<std::string> resolve_part_target(std::string_view base_dir, std::string_view target) {
  // Some writers separate folders with "\" in targets as in entry names.
  const std::string slashed = part_name_path(target);
  // Tested on the raw target, because part_name_path has already dropped the leading slash from
  // `slashed`.
  const bool absolute = !target.empty() && (target[0] == '/' || target[0] == '\\');
  // Plain concatenation, so `base_dir` must be empty or end with "/", as part_dir returns it.
  std::string joined = absolute ? slashed : std::string(base_dir) + slashed;
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string seg = joined.substr(start, end - start);
    // "xl/" with "../docProps/app.xml" pops "xl" and gives "docProps/app.xml"; a second ".." would
    // find no segment left and give none.
    if (seg == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
  if (out.empty()) return std::nullopt;
  return out;
}

Result<std::vector<PackageRelationship>> parse_relationships(std::string_view xml_bytes, std::string_view base_dir) {
  std::vector<PackageRelationship> out;
  XmlPull xml(xml_bytes);
  for (;;) {
    auto ev = xml.next();
    // One XML error fails the whole part: relationships gathered before it are dropped too.
    if (!ev) return fail(std::move(ev.error().text));
    if (*ev == XmlEvent::eof) break;
    if (*ev != XmlEvent::start && *ev != XmlEvent::empty) continue;
    if (!xml.is(ns::kPackageRelationships, "Relationship")) continue;
    const auto id = xml.attribute("Id");
    const auto target = xml.attribute("Target");
    const auto type = xml.attribute("Type");
    if (!id || !target) continue;
    // An external target is an address outside the package, so it must not be resolved as a part
    // name.
    if (const auto mode = xml.attribute("TargetMode"); mode && *mode == "External") continue;
    auto resolved = resolve_part_target(base_dir, xml_unescape(*target));
    if (!resolved) continue;
    // A missing type is kept as an empty string, which matches no office document type.
    out.push_back({xml_unescape(*id), type ? xml_unescape(*type) : std::string(), std::move(*resolved)});
  }
  return out;
}

std::optional<std::string> office_document_part(const std::vector<PackageRelationship>& root_relationships) {
  // Relationships form the outer loop, so document order decides, not the order of the two types.
  for (const auto& rel : root_relationships) {
    for (const auto type : kOfficeDocumentTypes)
      if (rel.type == type) return rel.target;
  }
  return std::nullopt;
}

std::string part_dir(std::string_view part) {
  const auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// An empty part name stands for the package itself and gives "_rels/.rels", the same as
// kPackageRelationshipsPart.
std::string rels_name_of(std::string_view part) {
  const auto slash = part.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
  const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return std::string(dir) + "_rels/" + std::string(file) + ".rels";
}

}  // namespace vornix::links
