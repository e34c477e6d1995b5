# Run by `cmake --install`: writes the desktop entry with the program's installed path, quoted and
# escaped as the program's own link registration writes it (the Exec key's quoting, then the file
# format's string escaping).
set(program "${CMAKE_INSTALL_PREFIX}/vornix")
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
set(VORNIX_DESKTOP_EXEC "\"${quoted}\" %u")
set(out "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/vornix.desktop")
configure_file("${VORNIX_DESKTOP_IN}" "${out}" @ONLY)
message(STATUS "Installing: ${out}")
