#pragma once
// The namespaces the office readers match elements and attributes in. OOXML vocabularies have a
// second name in ISO strict documents; both read alike.
#include "links/doctext/xml_pull.hpp"

namespace vornix::links::ns {

inline constexpr XmlNamespace kSpreadsheet{"http://schemas.openxmlformats.org/spreadsheetml/2006/main",
                                           "http://purl.oclc.org/ooxml/spreadsheetml/main"};
inline constexpr XmlNamespace kWord{"http://schemas.openxmlformats.org/wordprocessingml/2006/main",
                                    "http://purl.oclc.org/ooxml/wordprocessingml/main"};
inline constexpr XmlNamespace kDrawing{"http://schemas.openxmlformats.org/drawingml/2006/main",
                                       "http://purl.oclc.org/ooxml/drawingml/main"};
inline constexpr XmlNamespace kPresentation{"http://schemas.openxmlformats.org/presentationml/2006/main",
                                            "http://purl.oclc.org/ooxml/presentationml/main"};
// Relationship ids in a part ("r:id", "r:embed").
inline constexpr XmlNamespace kRelationships{"http://schemas.openxmlformats.org/officeDocument/2006/relationships",
                                             "http://purl.oclc.org/ooxml/officeDocument/relationships"};
// The ".rels" parts themselves.
inline constexpr XmlNamespace kPackageRelationships{"http://schemas.openxmlformats.org/package/2006/relationships"};
inline constexpr XmlNamespace kMarkupCompatibility{"http://schemas.openxmlformats.org/markup-compatibility/2006"};

inline constexpr XmlNamespace kOdfOffice{"urn:oasis:names:tc:opendocument:xmlns:office:1.0"};
inline constexpr XmlNamespace kOdfTable{"urn:oasis:names:tc:opendocument:xmlns:table:1.0"};
inline constexpr XmlNamespace kOdfText{"urn:oasis:names:tc:opendocument:xmlns:text:1.0"};
inline constexpr XmlNamespace kOdfManifest{"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"};

}  // namespace vornix::links::ns
