#!/usr/bin/python3
"""make_dense_pdf.py OUT PAGES: a text-dense PDF (about 60 lines of 95 characters a page)."""
import random
import sys

from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

WORDS = ("document text extraction page line word reader cache student activity linked file "
         "model agent window number table cell paragraph heading slide section").split()


def main():
    out, pages = sys.argv[1], int(sys.argv[2])
    rnd = random.Random(7)
    c = canvas.Canvas(out, pagesize=A4)
    for p in range(pages):
        c.setFont("Helvetica", 8)
        y = 810
        for _ in range(62):
            line = []
            while sum(len(w) + 1 for w in line) < 95:
                line.append(rnd.choice(WORDS))
            c.drawString(36, y, " ".join(line))
            y -= 12.5
        c.showPage()
    c.save()


if __name__ == "__main__":
    main()
