/*
 * Walks the manifest once, keeping the depth of the open entry for the wanted part, and says yes
 * at the first encryption-data element found inside that entry. The end of the manifest and an XML
 * error both give no.
 */
#include "links/doctext/odf_manifest.hpp"

#include <string>

#include "links/doctext/part_names.hpp"
#include "links/doctext/xml_namespaces.hpp"

namespace vornix::links {

bool odf_part_encrypted(std::string_view manifest_xml, std::string_view part) {
  XmlPull xml(manifest_xml);
  std::size_t depth = 0, entry_depth = 0;  // entry_depth: depth of the open entry for `part`
  for (;;) {
    auto ev = xml.next();
    if (!ev || *ev == XmlEvent::eof) return false;
    if (*ev == XmlEvent::end) {
      // Compared before `depth` drops: an entry opened at depth 2 is closed by the end event that
      // still sees 2.
      if (depth == entry_depth) entry_depth = 0;
      --depth;
      continue;
    }
    if (*ev != XmlEvent::start && *ev != XmlEvent::empty) continue;
    if (*ev == XmlEvent::start) ++depth;
    if (entry_depth > 0 && xml.is(ns::kOdfManifest, "encryption-data")) return true;
    // An empty file-entry element has no children, so only a start event can open an entry.
    if (*ev == XmlEvent::start && xml.is(ns::kOdfManifest, "file-entry")) {
      // Some writers (HWPX) leave the attribute without its namespace.
      auto path = xml.attribute(ns::kOdfManifest, "full-path");
      if (!path) path = xml.attribute("full-path");
      if (path && same_part_name(xml_unescape(*path), part)) entry_depth = depth;
    }
  }
}

}  // namespace vornix::links
