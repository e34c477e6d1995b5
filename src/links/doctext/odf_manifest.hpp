#pragma once
// OpenDocument packages: whether the manifest says a part is encrypted (a password-protected
// file keeps its manifest readable and its parts encrypted).
#include <string_view>

namespace vornix::links {

inline constexpr const char* kOdfManifestPart = "META-INF/manifest.xml";

// Whether `manifest_xml` gives `part` encryption data. A manifest that cannot be read says no.
bool odf_part_encrypted(std::string_view manifest_xml, std::string_view part);

}  // namespace vornix::links
