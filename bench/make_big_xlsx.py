#!/usr/bin/python3
"""Writes a 10,000 × 10 xlsx (numbers, shared strings, dates) for bench/sheet_read.sh; with
--sparse, 60 numbers spread over A1:DZ32770 instead. Two small files whose text is one 1 MiB value
used many times: --shared N, an xlsx of N cells that all name one shared string; --repeat N, an
ods of one string cell repeated over N columns.

Usage: make_big_xlsx.py [--sparse | --shared N | --repeat N] OUT_FILE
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


def main():
    mode = sys.argv[1] if len(sys.argv) > 2 else ""
    out = sys.argv[-1]
    if mode == "--repeat":
        write_repeat_ods(out, int(sys.argv[2]))
        return
    strings = [f"item {i} of the list" for i in range(1000)]
    if mode == "--sparse":
        rows = sparse_rows()
    elif mode == "--shared":
        strings = [BIG_TEXT]
        rows = shared_rows(int(sys.argv[2]))
    else:
        rows = dense_rows(strings)
    sheet = f'<worksheet {NS}><sheetData>{"".join(rows)}</sheetData></worksheet>'
    count = ROWS * COLS // 3
    sst = f'<sst {NS} count="{count}" uniqueCount="{len(strings)}">' + "".join(
        f"<si><t>{s}</t></si>" for s in strings) + "</sst>"
    styles = (f'<styleSheet {NS}><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="22"/></cellXfs></styleSheet>')
    workbook = (f'<workbook {NS} xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
                '<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>')
    rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{REL}worksheet" Target="worksheets/sheet1.xml"/>'
            f'<Relationship Id="rId2" Type="{REL}sharedStrings" Target="sharedStrings.xml"/>'
            f'<Relationship Id="rId3" Type="{REL}styles" Target="styles.xml"/></Relationships>')
    root = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{REL}officeDocument" Target="xl/workbook.xml"/></Relationships>')
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("_rels/.rels", root)
        z.writestr("xl/workbook.xml", workbook)
        z.writestr("xl/_rels/workbook.xml.rels", rels)
        z.writestr("xl/worksheets/sheet1.xml", sheet)
        z.writestr("xl/sharedStrings.xml", sst)
        z.writestr("xl/styles.xml", styles)


if __name__ == "__main__":
    main()
