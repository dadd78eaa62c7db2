#!/usr/bin/env python3
"""What the page of an old e-text must show, read from the book on its own.

Usage: etext_reference.py BOOK OUT

Reads the Palm database BOOK (type TEXtREAd, record 0 the 16-byte PalmDOC
header), joins its text records (stored, or PalmDOC-compressed, decoded here),
and writes OUT.ref.json for check.mjs --reference:
  {"kind": "plain", "text": ...}  the text as characters, control characters
                                  other than tab, LF and CR left out;
  {"kind": "html", "page": NAME}  for HTML text, NAME (OUT.ref.html beside
                                  it) holding the text as UTF-8 behind a byte
                                  order mark, for the browser to read as the
                                  book's own markup.
Windows-1252 unless the text starts with the UTF-8 byte order mark.
"""
import json
import os
import re
import struct
import sys


def records(data):
    count = struct.unpack_from('>H', data, 76)[0]
    offsets = [struct.unpack_from('>I', data, 78 + 8 * k)[0] for k in range(count)]
    ends = offsets[1:] + [len(data)]
    return [data[a:b] for a, b in zip(offsets, ends)]


def palmdoc(block):
    out = bytearray()
    i = 0
    while i < len(block):
        c = block[i]
        i += 1
        if 1 <= c <= 8:
            out += block[i:i + c]
            i += c
        elif c < 0x80:
            out.append(c)
        elif c >= 0xC0:
            out += b' ' + bytes([c ^ 0x80])
        elif i < len(block):
            pair = (c << 8) | block[i]
            i += 1
            distance, length = (pair >> 3) & 0x7FF, (pair & 7) + 3
            for _ in range(length):
                out.append(out[-distance] if 0 < distance <= len(out) else 0)
    return bytes(out)


def main():
    book, out = sys.argv[1], sys.argv[2]
    data = open(book, 'rb').read()
    if data[60:68] != b'TEXtREAd':
        sys.exit(f'{book}: not an e-text')
    recs = records(data)
    compression, _, _, count, _ = struct.unpack_from('>HHIHH', recs[0], 0)
    if recs[0][16:20] == b'MOBI':
        sys.exit(f'{book}: holds a MOBI header; it is converted as a MOBI book')
    text = b''.join(palmdoc(r) if compression == 2 else r for r in recs[1:1 + count])
    if text.startswith(b'\xef\xbb\xbf'):
        chars = text[3:].decode('utf-8', errors='replace')
    else:
        chars = text.decode('cp1252', errors='replace')
    stripped = chars.lstrip(' \t\n\r\f\v')
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    if re.match(r'(?i)<html|<!doctype', stripped):
        page = out + '.ref.html'
        with open(page, 'wb') as f:
            f.write(b'\xef\xbb\xbf' + chars.encode('utf-8'))
        ref = {'kind': 'html', 'page': os.path.basename(page)}
    else:
        ref = {'kind': 'plain', 'text': re.sub(r'[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]', '', chars)}
    with open(out + '.ref.json', 'w', encoding='utf-8') as f:
        json.dump(ref, f, ensure_ascii=False)


main()
