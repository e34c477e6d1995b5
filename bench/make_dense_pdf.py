#!/usr/bin/python3
"""make_dense_pdf.py [--korean] OUT PAGES: a text-dense PDF (about 60 lines of 95 characters a page).

--korean: lines of Hangul words in a Korean CID font that is named, not embedded (Adobe-Korea1 through
UniKS-UCS2-H, as older school and office systems write them): its text is read through poppler's CJK
font data."""
import random
import sys

from reportlab.lib.pagesizes import A4
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.cidfonts import UnicodeCIDFont
from reportlab.pdfgen import canvas

WORDS = ("document text extraction page line word reader cache student activity linked file "
         "model agent window number table cell paragraph heading slide section").split()
KOREAN_WORDS = ("문서 글자 추출 쪽 줄 낱말 읽기 학생 활동 연결 파일 모델 창 번호 표 칸 문단 제목 "
                "발표 구역 학교 선생님 과제 수업").split()


def main():
    args = sys.argv[1:]
    korean = args[:1] == ["--korean"]
    if korean:
        args = args[1:]
        pdfmetrics.registerFont(UnicodeCIDFont("HYSMyeongJo-Medium"))
    out, pages = args[0], int(args[1])
    font, words, width = ("HYSMyeongJo-Medium", KOREAN_WORDS, 58) if korean else ("Helvetica", WORDS, 95)
    rnd = random.Random(7)
    c = canvas.Canvas(out, pagesize=A4)
    for p in range(pages):
        c.setFont(font, 8)
        y = 810
        for _ in range(62):
            line = []
            while sum(len(w) + 1 for w in line) < width:
                line.append(rnd.choice(words))
            c.drawString(36, y, " ".join(line))
            y -= 12.5
        c.showPage()
    c.save()


if __name__ == "__main__":
    main()
