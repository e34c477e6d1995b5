#!/usr/bin/env python3
"""Workbooks for the linked-file tool tests: make_link_fixtures.py OUT_FOLDER."""
import os
import sys

import openpyxl


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    for row in (["name", "score", None, "name"], ["Kim", 90.0, None, "a"], ["Lee", 85.5, 3, "b"], [None, None]):
        ws.append(row)
    wb.create_sheet("성적")["A1"] = "grades"
    wb.save(os.path.join(out, "scores.xlsx"))

    wb = openpyxl.Workbook()
    wb.active.append(["only"])
    wb.save(os.path.join(out, "one.xlsx"))


if __name__ == "__main__":
    main()
