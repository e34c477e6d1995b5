#pragma once
// What a file is, decided once from its name for every reader and the list of linked files: the
// extension of the path's last component, compared without case ("REPORT.XLSX" is a workbook).
#include <string_view>

namespace vornix::links {

enum class FileFormat {
  unknown,  // no extension, or one no table names: the content decides where that is asked
  pdf,
  word,           // docx, docm, dotx
  open_document,  // odt, odp
  slides,         // pptx, ppsx, potx
  hwp,
  hwpx,
  xls,   // xls, xla
  xlsx,  // xlsx, xlsm, xlam
  xlsb,
  ods,
  image,
  binary,  // formats no reader here reads (doc, ppt, zip, ...)
};

FileFormat file_format(std::string_view path);

bool is_workbook(FileFormat format);
bool is_document(FileFormat format);

}  // namespace vornix::links
