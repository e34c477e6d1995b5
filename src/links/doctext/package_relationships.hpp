#pragma once
// The relationship parts (".rels") of OOXML packages: how a package names its parts. The main
// part is the one the package's own relationships call its office document; writers name it as
// they like ("word/document2.xml"), so it is never taken from a fixed name while they say.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vornix::links {

inline constexpr const char* kPackageRelationshipsPart = "_rels/.rels";

// One relationship of a part: `type` is the whole type URI; `target` the part name it resolves to.
struct PackageRelationship {
  std::string id, type, target;
};

// The internal relationships of a ".rels" part in document order, targets resolved against
// `base_dir` ("xl/"); one without an id or target, or whose target leaves the package, is left out.
// Malformed XML fails with the fault's text.
Result<std::vector<PackageRelationship>> parse_relationships(std::string_view xml, std::string_view base_dir);

// The first officeDocument relationship's target (transitional or strict type), or none.
std::optional<std::string> office_document_part(const std::vector<PackageRelationship>& root_relationships);

// base_dir + target with "." and ".." segments resolved ("\" read as "/", a leading "/" from the
// package root); none when it climbs out of the package or names no part.
std::optional<std::string> resolve_part_target(std::string_view base_dir, std::string_view target);

// The folder of a part name with its trailing "/" ("xl/workbook.xml" → "xl/"), and the name of its
// relationship part ("xl/_rels/workbook.xml.rels").
std::string part_dir(std::string_view part);
std::string rels_name_of(std::string_view part);

}  // namespace vornix::links
