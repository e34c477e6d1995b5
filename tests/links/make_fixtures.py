#!/usr/bin/python3
"""Writes the office and PDF documents that the document text tests read into OUT_DIR.

Run with Debian's /usr/bin/python3 (python3-docx, python3-odf, python3-reportlab; qpdf on PATH).
Usage: make_fixtures.py OUT_DIR
"""
import os
import shutil
import subprocess
import sys

from docx import Document
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
from odf.opendocument import OpenDocumentPresentation, OpenDocumentText
from odf.office import Annotation
from odf.draw import Frame, Page, TextBox
from odf.style import MasterPage, PageLayout
from odf.table import Table, TableCell, TableColumn, TableRow
from odf.text import P, S, Span
from reportlab.lib.pagesizes import A4
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

NANUM = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf"


def docx(out):
    d = Document()
    d.add_paragraph("Hello world")
    p = d.add_paragraph()
    r = p.add_run("left")
    r.add_tab()
    r.add_text("right")
    r.add_break()
    r.add_text("next line")
    # A field code: instrText never reaches the text, the field's result does.
    p = d.add_paragraph()
    r = p.add_run()
    instr = OxmlElement("w:instrText")
    instr.set(qn("xml:space"), "preserve")
    instr.text = " PAGE "
    r._r.append(instr)
    p.add_run("field result")
    t = d.add_table(rows=1, cols=2)
    t.cell(0, 0).text = "a"
    t.cell(0, 1).text = "  b   c  "
    d.add_paragraph("한국어 문서")
    d.save(out)


def odt(out):
    d = OpenDocumentText()
    p = P(text="a")
    p.addElement(S(c=3))
    p.addText("b")
    ann = Annotation()
    ann.addElement(P(text="a note"))
    p.addElement(ann)
    d.text.addElement(p)
    t = Table(name="T")
    t.addElement(TableColumn(numbercolumnsrepeated=2))
    row = TableRow()
    for text in ("x", "y  z"):
        c = TableCell()
        c.addElement(P(text=text))
        row.addElement(c)
    t.addElement(row)
    d.text.addElement(t)
    d.text.addElement(P(text="끝"))
    d.save(out)


def odp(out):
    d = OpenDocumentPresentation()
    layout = PageLayout(name="L")
    d.automaticstyles.addElement(layout)
    master = MasterPage(name="M", pagelayoutname=layout)
    d.masterstyles.addElement(master)
    page = Page(masterpagename=master)
    d.presentation.addElement(page)
    frame = Frame(width="10cm", height="2cm", x="1cm", y="1cm")
    box = TextBox()
    sp = P()
    sp.addElement(Span(text="slide text"))
    box.addElement(sp)
    frame.addElement(box)
    page.addElement(frame)
    d.save(out)


def pdf(out, pages, font="Helvetica"):
    c = canvas.Canvas(out, pagesize=A4)
    for lines in pages:
        c.setFont(font, 12)
        y = 800
        for line in lines:
            c.drawString(72, y, line)
            y -= 16
        c.showPage()
    c.save()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    docx(os.path.join(out, "sample.docx"))
    odt(os.path.join(out, "sample.odt"))
    odp(os.path.join(out, "sample.odp"))
    pdf(os.path.join(out, "three.pdf"), [["First page"], [], ["Third page"]])
    pdf(os.path.join(out, "last-empty.pdf"), [["Only page"], []])
    pdfmetrics.registerFont(TTFont("NanumGothic", NANUM))
    pdf(os.path.join(out, "korean.pdf"), [["안녕하세요 한글 문서"]], font="NanumGothic")
    pdf(os.path.join(out, "blank.pdf"), [["   "], [" "]])
    subprocess.run(["qpdf", "--encrypt", "user", "owner", "256", "--",
                    os.path.join(out, "three.pdf"), os.path.join(out, "locked.pdf")], check=True)
    shutil.copy(os.path.join(out, "three.pdf"), os.path.join(out, "pdf-named.docx"))


if __name__ == "__main__":
    main()
