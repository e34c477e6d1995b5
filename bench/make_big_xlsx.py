#!/usr/bin/python3
"""Writes a 10,000 × 10 xlsx (numbers, shared strings, dates) for bench/sheet_read.sh; with
--school, a class register of the same size (numbers, names and classes as shared strings, dates
and times, comments as inline strings, booleans); --school-openpyxl, the same rows as openpyxl
writes them (another writer: its own shared strings, styles and dates); with --sparse, 60 numbers spread over A1:DZ32770 instead. Two small files whose text is one 1 MiB value
used many times: --shared N, an xlsx of N cells that all name one shared string; --repeat N, an
ods of one string cell repeated over N columns. Small files that unpack into millions of shared
strings or cells (--unpacking KIND): strings-xlsb, an xlsb of 11.1 M shared strings "a" and one cell;
strings, the same as xlsx with 5.9 M; empty-strings, 20 M empty ones; text-cells, 4.3 M cells of
the formula text "a"; strings-and-cells, the 5.9 M strings and the 4.3 M cells; big-part, 4.3 M
numbers in a sheet part of some 280 MB.

Usage: make_big_xlsx.py [--school | --school-openpyxl | --sparse | --shared N | --repeat N |
                         --unpacking KIND] OUT_FILE
"""
import datetime
import sys
import zipfile
from xml.sax.saxutils import escape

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


SCHOOL_HEADER = ["number", "name", "class", "born", "score", "points", "attendance", "handed in", "comment",
                 "passed"]
FAMILY = ["김", "이", "박", "최", "정", "Smith", "García", "O'Neil", "Nguyen", "Müller"]
GIVEN = ["민준", "서연", "지호", "하은", "Ada", "Tom", "Léa", "Yusuf", "Mia", "Noah", "Chloé", "Ravi"]
COMMENTS = ["good work", "late, but complete", 'asked for "more time"', "missing page 2", "excellent",
            "see note,\nand redo", "", "absent on test day", "improving"]


def school_rows():
    """The register's rows after the header: Python values (int, float, str, date, datetime, bool);
    the comments are the texts a writer may keep inline."""
    born0 = datetime.date(2008, 3, 1)
    handed0 = datetime.datetime(2026, 9, 1, 8, 30)
    for r in range(ROWS - 1):
        name = f"{FAMILY[r % len(FAMILY)]} {GIVEN[r * 7 % len(GIVEN)]}"
        comment = COMMENTS[r % len(COMMENTS)]
        yield [
            20260000 + r,
            name,
            f"{1 + r % 3}-{1 + r // 3 % 12}",
            born0 + datetime.timedelta(days=r * 37 % 1500),
            round(40 + (r * 7919 % 6100) / 100, 2),
            r * 13 % 101,
            round((r * 31 % 1000) / 1000, 3),
            handed0 + datetime.timedelta(minutes=r * 97 % 60000, seconds=r % 60),
            f"{comment} ({r})" if comment else "",
            r % 4 != 0,
        ]


def excel_serial(v):
    """A date or date-time as the 1900 date system's serial number."""
    if isinstance(v, datetime.datetime):
        d = v - datetime.datetime(1899, 12, 30)
        return d.days + d.seconds / 86400
    return (v - datetime.date(1899, 12, 30)).days


def write_school(out):
    """The register with the cells as this script writes them: shared strings for names and
    classes, inline strings for comments, dates under built-in date formats."""
    strings, index = [], {}

    def shared(text):
        if text not in index:
            index[text] = len(strings)
            strings.append(text)
        return index[text]

    rows = []
    for r, values in enumerate([SCHOOL_HEADER, *school_rows()]):
        cells = []
        for c, v in enumerate(values):
            ref = f"{col_name(c)}{r + 1}"
            if isinstance(v, bool):
                cells.append(f'<c r="{ref}" t="b"><v>{int(v)}</v></c>')
            elif isinstance(v, datetime.datetime):
                cells.append(f'<c r="{ref}" s="2"><v>{excel_serial(v)!r}</v></c>')
            elif isinstance(v, datetime.date):
                cells.append(f'<c r="{ref}" s="1"><v>{excel_serial(v)}</v></c>')
            elif isinstance(v, (int, float)):
                cells.append(f'<c r="{ref}"><v>{v!r}</v></c>')
            elif c == 8 and r > 0:
                if v:
                    cells.append(f'<c r="{ref}" t="inlineStr"><is><t>{escape(v)}</t></is></c>')
            else:
                cells.append(f'<c r="{ref}" t="s"><v>{shared(v)}</v></c>')
        rows.append(f'<row r="{r + 1}" spans="1:10">{"".join(cells)}</row>')
    sheet = f'<worksheet {NS}><dimension ref="A1:J{ROWS}"/><sheetData>{"".join(rows)}</sheetData></worksheet>'
    items = "".join(f"<si><t>{escape(s)}</t></si>" for s in strings)
    sst = f'<sst {NS} count="{len(strings)}" uniqueCount="{len(strings)}">{items}</sst>'
    styles = (f'<styleSheet {NS}><cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14" applyNumberFormat="1"/>'
              '<xf numFmtId="22" applyNumberFormat="1"/></cellXfs></styleSheet>')
    write_package(out, sheet, sst, styles, "Register", 6)


def write_school_openpyxl(out):
    import openpyxl  # Debian's python3-openpyxl

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Register"
    ws.append(SCHOOL_HEADER)
    for values in school_rows():
        ws.append([v if v != "" else None for v in values])
    wb.save(out)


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
    if mode in ("--school", "--school-openpyxl"):
        (write_school if mode == "--school" else write_school_openpyxl)(out)
        return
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
    write_package(out, sheet, sst, styles, "Data", 1)


def write_package(out, sheet, sst, styles, name, level):
    workbook = (f'<workbook {NS} xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
                f'<sheets><sheet name="{name}" sheetId="1" r:id="rId1"/></sheets></workbook>')
    rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{REL}worksheet" Target="worksheets/sheet1.xml"/>'
            f'<Relationship Id="rId2" Type="{REL}sharedStrings" Target="sharedStrings.xml"/>'
            f'<Relationship Id="rId3" Type="{REL}styles" Target="styles.xml"/></Relationships>')
    root = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{REL}officeDocument" Target="xl/workbook.xml"/></Relationships>')
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=level) as z:
        z.writestr("_rels/.rels", root)
        z.writestr("xl/workbook.xml", workbook)
        z.writestr("xl/_rels/workbook.xml.rels", rels)
        z.writestr("xl/worksheets/sheet1.xml", sheet)
        z.writestr("xl/sharedStrings.xml", sst)
        z.writestr("xl/styles.xml", styles)


if __name__ == "__main__":
    main()
