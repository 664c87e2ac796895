#!/usr/bin/env python3
"""Writes a one-page PDF with a text layer (an invoice's first lines, in ASCII) to argv[1]."""
import sys

LINES = ["Invoice No 42 of 17.12.2026", "Supplier: Romashka LLC, INN 7701234567",
         "Total: 12 500.00 RUB"]
content = "BT /F1 14 Tf 18 TL 36 780 Td\n" + "".join(
    ("" if i == 0 else "T* ") + "(" + line + ") Tj\n" for i, line in enumerate(LINES)) + "ET\n"
objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
    "/Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>",
    f"<< /Length {len(content)} >>\nstream\n{content}endstream",
]
pdf = "%PDF-1.4\n"
offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += f"{number} 0 obj\n{body}\nendobj\n"
xref = len(pdf)
pdf += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n"
pdf += "".join(f"{offset:010d} 00000 n \n" for offset in offsets)
pdf += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
with open(sys.argv[1], "w", encoding="ascii") as out:
    out.write(pdf)
