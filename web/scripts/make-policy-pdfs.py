#!/usr/bin/env python3
"""Writes the policy documents' PDF files from their Markdown texts: plain text pages in
Helvetica, no images, so the files stay small. Run again after editing a text."""
import re
import sys
import textwrap
from pathlib import Path

DOCS = Path(__file__).resolve().parent.parent / "src" / "landing" / "documents"


def plain_lines(markdown: str):
    for raw in markdown.splitlines():
        line = raw.rstrip()
        if re.fullmatch(r"\|[\s:|-]*\|", line):
            continue
        heading = re.match(r"(#{1,6}) +(.*)", line)
        size = {1: 18, 2: 13}.get(len(heading.group(1)), 11) if heading else 10
        text = heading.group(2) if heading else line
        text = re.sub(r"\[([^\]]+)\]\([^)]*\)", r"\1", text)
        text = re.sub(r"[*_`]", "", text)
        if text.startswith("|"):
            text = "   ".join(c.strip() for c in text.strip("|").split("|"))
        if text.startswith("- "):
            text = "\u2022 " + text[2:]
        for piece in textwrap.wrap(text, 95 if size == 10 else 70) or [""]:
            yield size, piece


def escape(text: str) -> str:
    data = text.encode("cp1252", "replace").decode("latin-1")
    return data.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def pdf(markdown: str) -> bytes:
    pages, current, y = [], [], 800
    for size, text in plain_lines(markdown):
        step = size + 6
        if y - step < 50:
            pages.append(current)
            current, y = [], 800
        y -= step
        current.append(f"BT /F1 {size} Tf 50 {y} Td ({escape(text)}) Tj ET")
    pages.append(current)
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", None,
               "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]
    kids = []
    for lines in pages:
        stream = "\n".join(lines).encode("latin-1")
        objects.append(f"<< /Length {len(stream)} >>\nstream\n".encode("latin-1") + stream + b"\nendstream")
        content = len(objects)
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                       f"/Resources << /Font << /F1 3 0 R >> >> /Contents {content} 0 R >>")
        kids.append(f"{len(objects)} 0 R")
    objects[1] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {len(kids)} >>"
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        body = body if isinstance(body, bytes) else body.encode("latin-1")
        out += f"{number} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{o:010d} 00000 n \n".encode() for o in offsets)
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return bytes(out)


if __name__ == "__main__":
    for name in sys.argv[1:] or ["privacy", "terms"]:
        (DOCS / f"{name}.pdf").write_bytes(pdf((DOCS / f"{name}.md").read_text("utf-8")))
