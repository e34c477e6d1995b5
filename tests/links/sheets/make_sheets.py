#!/usr/bin/python3
"""Writes the workbooks that the spreadsheet tests read into OUT_DIR.

Run with Debian's /usr/bin/python3 (python3-openpyxl, python3-xlwt, python3-odf).
Usage: make_sheets.py OUT_DIR
"""
import datetime
import os
import shutil
import sys
import unicodedata
import zipfile

import openpyxl
import xlwt
from odf.opendocument import OpenDocumentSpreadsheet
from odf.table import CoveredTableCell, Table, TableCell, TableRow
from odf.text import P, S

# The table every format writes the same way (same CSV from all four readers).
COMMON = [
    ["name", "score", "when", "passed"],
    ["Kim, \"A\"", 90, datetime.date(2024, 1, 1), True],
    ["Lee\nB", 72.5, datetime.date(1999, 12, 31), False],
    [" space", -3, datetime.date(1900, 3, 1), True],
]
COMMON_CSV = ('name,score,when,passed\n"Kim, ""A""",90,2024-01-01,true\n"Lee\nB",72.5,1999-12-31,false\n'
              ' space,-3,1900-03-01,true\n')

JAMO_NAME = unicodedata.normalize("NFD", "자료")  # conjoining letters


def rename_sheet(path, old, new):
    """openpyxl refuses sheet names that differ only in case; workbooks may have them."""
    with zipfile.ZipFile(path) as z:
        parts = [(i, z.read(i.filename)) for i in z.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in parts:
            if info.filename == "xl/workbook.xml":
                data = data.replace(('name="%s"' % old).encode(), ('name="%s"' % new).encode())
            z.writestr(info, data)


def xlsx(out):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "DATA"
    # Data from B3; an empty middle row (row 5); three formatted empty rows at the end.
    ws["B3"] = "text"
    ws["C3"] = 2.5
    ws["D3"] = 3
    ws["B4"] = datetime.date(2024, 1, 1)
    ws["C4"] = datetime.datetime(2024, 1, 1, 12, 0, 0)
    ws["D4"] = datetime.timedelta(days=1, hours=12)
    ws["D4"].number_format = "[h]:mm:ss"
    ws["B6"] = True
    ws["C6"] = "#DIV/0!"
    ws["C6"].data_type = "e"
    ws["D6"] = "a,b"
    ws["E6"] = 0.75
    ws["E6"].number_format = "hh:mm:ss"
    for r in (7, 8, 9):
        ws.cell(row=r, column=2).number_format = "0.00"
        ws.cell(row=r, column=2).font = openpyxl.styles.Font(bold=True)
    wb.create_sheet("data")["A1"] = "lower"
    wb.create_sheet("성적")["A1"] = "grades"
    wb.create_sheet(JAMO_NAME)["A1"] = "jamo"
    hidden = wb.create_sheet("Hidden")
    hidden["A1"] = "h"
    hidden.sheet_state = "hidden"
    wb.create_chartsheet("Chart")
    wb.save(os.path.join(out, "book.xlsx"))
    rename_sheet(os.path.join(out, "book.xlsx"), "data1", "data")
    shutil.copy(os.path.join(out, "book.xlsx"), os.path.join(out, "data.XLSX"))
    shutil.copy(os.path.join(out, "book.xlsx"), os.path.join(out, "report.xls"))

    wb = openpyxl.Workbook()
    wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904
    ws = wb.active
    ws["A1"] = datetime.datetime(1904, 1, 2, 6, 0, 0)
    ws["A1"].number_format = "yyyy-mm-dd hh:mm:ss"
    wb.save(os.path.join(out, "book1904.xlsx"))

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Common"
    for row in COMMON:
        ws.append(row)
    for r in range(2, len(COMMON) + 1):
        ws.cell(row=r, column=3).number_format = "yyyy-mm-dd"
    wb.save(os.path.join(out, "common.xlsx"))

    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = 1
    ws["XFD1048576"] = 2
    wb.save(os.path.join(out, "bomb.xlsx"))


def xls(out):
    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("DATA")
    date = xlwt.easyxf(num_format_str="yyyy-mm-dd")
    ws.write(2, 1, "text")
    ws.write(2, 2, 2.5)  # RK with the ×100 flag
    ws.write(2, 3, 3)  # RK integer
    ws.write(2, 4, 0.1)  # NUMBER
    ws.write(3, 1, datetime.date(2024, 1, 1), date)
    ws.write(5, 1, True)
    # Long strings push the shared string table past one record into CONTINUE records; the
    # Korean ones are stored as UTF-16 and split across records mid-string.
    for i in range(40):
        ws.write(10 + i, 1, ("가나다라" if i % 2 else "abcd") * 100 + str(i))
    # xlwt refuses sheet names that differ only in case, so there is no "data" here.
    wb.add_sheet("성적").write(0, 0, "grades")
    wb.add_sheet(JAMO_NAME).write(0, 0, "jamo")
    wb.save(os.path.join(out, "book.xls"))

    wb = xlwt.Workbook()
    wb.dates_1904 = True
    ws = wb.add_sheet("Sheet1")
    ws.write(0, 0, 1.25, xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm:ss"))
    wb.save(os.path.join(out, "book1904.xls"))

    wb = xlwt.Workbook(encoding="utf-8")
    ws = wb.add_sheet("Common")
    for r, row in enumerate(COMMON):
        for c, v in enumerate(row):
            ws.write(r, c, v, date if isinstance(v, datetime.date) else xlwt.Style.default_style)
    wb.save(os.path.join(out, "common.xls"))


def ods_cell(v):
    if isinstance(v, bool):
        return TableCell(valuetype="boolean", booleanvalue="true" if v else "false")
    if isinstance(v, (int, float)):
        return TableCell(valuetype="float", value=str(v))
    if isinstance(v, datetime.date):
        return TableCell(valuetype="date", datevalue=v.isoformat())
    cell = TableCell(valuetype="string")
    for line in v.split("\n"):
        p = P()
        if line.startswith(" "):
            p.addElement(S(c=1))
            line = line[1:]
        p.addText(line)
        cell.addElement(p)
    return cell


def ods(out):
    doc = OpenDocumentSpreadsheet()
    t = Table(name="Sheet1")
    # Two empty rows repeated, then a row with a value repeated over three columns after two
    # empty columns.
    t.addElement(TableRow(numberrowsrepeated=2))
    row = TableRow()
    row.addElement(TableCell(numbercolumnsrepeated=2))
    row.addElement(TableCell(valuetype="float", value="7", numbercolumnsrepeated=3))
    t.addElement(row)
    row = TableRow(numberrowsrepeated=2)
    row.addElement(TableCell(valuetype="date", datevalue="2024-01-01T12:00:00"))
    row.addElement(TableCell(valuetype="time", timevalue="PT36H00M00S"))
    row.addElement(TableCell(valuetype="percentage", value="0.25"))
    merged = TableCell(valuetype="string", numbercolumnsspanned=2)
    merged.addElement(P(text="merged"))
    merged.addElement(P(text="two lines"))
    row.addElement(merged)
    row.addElement(CoveredTableCell())
    t.addElement(row)
    # Formatted empty rows below the data, as spreadsheet programs write them.
    t.addElement(TableRow(numberrowsrepeated=1048570))
    doc.spreadsheet.addElement(t)
    t = Table(name="성적")
    row = TableRow()
    row.addElement(ods_cell("grades"))
    t.addElement(row)
    doc.spreadsheet.addElement(t)
    doc.save(os.path.join(out, "book.ods"))

    doc = OpenDocumentSpreadsheet()
    t = Table(name="Common")
    for values in COMMON:
        row = TableRow()
        for v in values:
            row.addElement(ods_cell(v))
        t.addElement(row)
    doc.spreadsheet.addElement(t)
    doc.save(os.path.join(out, "common.ods"))

    doc = OpenDocumentSpreadsheet()
    t = Table(name="Bomb")
    row = TableRow(numberrowsrepeated=1048576)
    row.addElement(TableCell(valuetype="float", value="1", numbercolumnsrepeated=16384))
    t.addElement(row)
    doc.spreadsheet.addElement(t)
    doc.save(os.path.join(out, "bomb.ods"))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    xlsx(out)
    xls(out)
    ods(out)
    with open(os.path.join(out, "common.csv"), "w", encoding="utf-8", newline="") as f:
        f.write(COMMON_CSV)


if __name__ == "__main__":
    main()
