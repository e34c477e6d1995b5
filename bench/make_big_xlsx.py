#!/usr/bin/python3
"""Writes a 10,000 × 10 xlsx (numbers, shared strings, dates) for bench/sheet_read.sh; with
--sparse, 60 numbers spread over A1:DZ32770 instead. Two small files whose text is one 1 MiB value
used many times: --shared N, an xlsx of N cells that all name one shared string; --repeat N, an
ods of one string cell repeated over N columns. Small files that unpack into millions of shared
strings or cells (--unpacking KIND): strings-xlsb, an xlsb of 11.1 M shared strings "a" and one cell;
strings, the same as xlsx with 5.9 M; empty-strings, 20 M empty ones; text-cells, 4.3 M cells of
the formula text "a"; strings-and-cells, the 5.9 M strings and the 4.3 M cells; big-part, 4.3 M
numbers in a sheet part of some 280 MB.

Usage: make_big_xlsx.py [--sparse | --shared N | --repeat N | --unpacking KIND] OUT_FILE
"""
import sys
import zipfile

ROWS, COLS = 10_000, 10
NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


def col_name(c):
    name = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        name = chr(ord("A") + r) + name
    return name


def sparse_rows():
    places = {(0, 0), (32769, 129)}
    i = 1
    while len(places) < 60:
        places.add((i * 7919 % 32770, i * 31 % 130))
        i += 1
    rows = {}
    for r, c in sorted(places):
        rows.setdefault(r, []).append(f'<c r="{col_name(c)}{r + 1}"><v>{r + c * 0.5}</v></c>')
    return [f'<row r="{r + 1}">{"".join(cells)}</row>' for r, cells in rows.items()]


def dense_rows(strings):
    rows = []
    for r in range(ROWS):
        cells = []
        for c in range(COLS):
            ref = f"{col_name(c)}{r + 1}"
            kind = c % 3
            if kind == 0:
                cells.append(f'<c r="{ref}"><v>{r * 1.25 + c}</v></c>')
            elif kind == 1:
                cells.append(f'<c r="{ref}" t="s"><v>{(r * COLS + c) % len(strings)}</v></c>')
            else:
                cells.append(f'<c r="{ref}" s="1"><v>{45000 + (r % 3000)}.25</v></c>')
        rows.append(f'<row r="{r + 1}">{"".join(cells)}</row>')
    return rows


BIG_TEXT = "x" * (1 << 20)


def write_repeat_ods(out, columns):
    content = ('<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
               'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>'
               '<table:table table:name="Data"><table:table-row>'
               f'<table:table-cell office:value-type="string" table:number-columns-repeated="{columns}">'
               f'<text:p>{BIG_TEXT}</text:p></table:table-cell>'
               '</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>')
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", content)


def shared_rows(cells):
    # 10 cells a row, each naming shared string 0
    rows = []
    for r in range((cells + 9) // 10):
        row = "".join(f'<c r="{col_name(c)}{r + 1}" t="s"><v>0</v></c>' for c in range(min(10, cells - r * 10)))
        rows.append(f'<row r="{r + 1}">{row}</row>')
    return rows


def xlsb_record(kind, data=b""):
    out = bytearray()
    for v in (kind, len(data)):
        while True:
            b, v = v & 0x7F, v >> 7
            out.append(b | 0x80 if v else b)
            if not v:
                break
    return bytes(out) + data


def xlsb_wide(text):
    return len(text).to_bytes(4, "little") + text.encode("utf-16-le")


def write_strings_xlsb(out, count):
    rel = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
           f'<Relationship Id="rId1" Type="{REL}worksheet" Target="worksheets/sheet1.bin"/>'
           f'<Relationship Id="rId2" Type="{REL}sharedStrings" Target="sharedStrings.bin"/></Relationships>')
    root = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{REL}officeDocument" Target="xl/workbook.bin"/></Relationships>')
    workbook = (xlsb_record(0x83) + xlsb_record(0x9C, bytes(8) + xlsb_wide("rId1") + xlsb_wide("Data")) +
                xlsb_record(0x84))
    sst = xlsb_record(0x9F, bytes(8)) + xlsb_record(0x13, b"\0" + xlsb_wide("a")) * count + xlsb_record(0xA0)
    sheet = (xlsb_record(0x81) + xlsb_record(0x91) + xlsb_record(0x00, bytes(17)) +
             xlsb_record(0x07, bytes(12)) + xlsb_record(0x92) + xlsb_record(0x82))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("_rels/.rels", root)
        z.writestr("xl/workbook.bin", workbook)
        z.writestr("xl/_rels/workbook.bin.rels", rel)
        z.writestr("xl/sharedStrings.bin", sst)
        z.writestr("xl/worksheets/sheet1.bin", sheet)


def big_part_rows():
    # 4.3 M numbers with their formulas, four a row: a sheet part of some 280 MB.
    rows = []
    for r in range(1, 1_075_001):
        cells = "".join(f'<c r="{c}{r}" s="1"><f>ROUND({c}{r + 1}*1.5+{r % 97},3)</f><v>{r * 7 % 100003 + k / 8}</v></c>'
                        for k, c in enumerate("ABCD"))
        rows.append(f'<row r="{r}" spans="1:4">{cells}</row>')
    return "".join(rows)


def unpacking(kind):
    """The shared strings' items and the rows of one of the --unpacking files."""
    if kind == "big-part":
        return "", big_part_rows()
    first = '<c t="s"><v>0</v></c>'
    text_cells = '<c t="str"><v>a</v></c>' * 4_300_000
    items, cells = {
        "strings": ("<si><t>a</t></si>" * 5_900_000, first),
        "empty-strings": ("<si/>" * 20_000_000, first),
        "text-cells": ("", text_cells),
        "strings-and-cells": ("<si><t>a</t></si>" * 5_900_000, first + text_cells),
    }[kind]
    return items, f'<row r="1">{cells}</row>'



def main():
    mode = sys.argv[1] if len(sys.argv) > 2 else ""
    out = sys.argv[-1]
    if mode == "--repeat":
        write_repeat_ods(out, int(sys.argv[2]))
        return
    if mode == "--unpacking" and sys.argv[2] == "strings-xlsb":
        write_strings_xlsb(out, 11_100_000)
        return
    strings = [f"item {i} of the list" for i in range(1000)]
    if mode == "--sparse":
        rows = sparse_rows()
    elif mode == "--shared":
        strings = [BIG_TEXT]
        rows = shared_rows(int(sys.argv[2]))
    elif mode == "--unpacking":
        items, rows = unpacking(sys.argv[2])
        rows = [rows]
    else:
        rows = dense_rows(strings)
    sheet = f'<worksheet {NS}><sheetData>{"".join(rows)}</sheetData></worksheet>'
    count = ROWS * COLS // 3
    if mode != "--unpacking":
        items = "".join(f"<si><t>{s}</t></si>" for s in strings)
    sst = f'<sst {NS} count="{count}" uniqueCount="{len(strings)}">' + items + "</sst>"
    styles = (f'<styleSheet {NS}><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="22"/></cellXfs></styleSheet>')
    workbook = (f'<workbook {NS} xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
                '<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>')
    rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{REL}worksheet" Target="worksheets/sheet1.xml"/>'
            f'<Relationship Id="rId2" Type="{REL}sharedStrings" Target="sharedStrings.xml"/>'
            f'<Relationship Id="rId3" Type="{REL}styles" Target="styles.xml"/></Relationships>')
    root = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{REL}officeDocument" Target="xl/workbook.xml"/></Relationships>')
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("_rels/.rels", root)
        z.writestr("xl/workbook.xml", workbook)
        z.writestr("xl/_rels/workbook.xml.rels", rels)
        z.writestr("xl/worksheets/sheet1.xml", sheet)
        z.writestr("xl/sharedStrings.xml", sst)
        z.writestr("xl/styles.xml", styles)


if __name__ == "__main__":
    main()
