#!/usr/bin/env python3
"""Checks that a conversion wrote every media payload of a book byte for byte.

Usage: media_payloads.py BOOK FILES_DIR

Every record of BOOK that begins "AUDI" or "VIDE" holds its payload from the
32-bit offset at 4; FILES_DIR (NAME_files beside the page) must hold a file
media_N.* with exactly those bytes, N the record's number counted from the
first resource record, as the converter numbers pictures. Prints one line per
payload; exits 1 on any missing or different file.
"""
import glob
import os
import struct
import sys


def main():
    book, files = sys.argv[1], sys.argv[2]
    data = open(book, 'rb').read()
    count = struct.unpack_from('>H', data, 76)[0]
    offsets = [struct.unpack_from('>I', data, 78 + 8 * k)[0] for k in range(count)]
    ends = offsets[1:] + [len(data)]
    first_image = struct.unpack_from('>I', data, offsets[0] + 108)[0]
    failed = found = 0
    for k, (a, b) in enumerate(zip(offsets, ends)):
        rec = data[a:b]
        if rec[:4] not in (b'AUDI', b'VIDE') or k < first_image or len(rec) < 8:
            continue
        at = struct.unpack_from('>I', rec, 4)[0]
        if at >= len(rec):
            continue
        found += 1
        number = k - first_image + 1
        names = glob.glob(os.path.join(files, f'media_{number}.*'))
        if len(names) != 1:
            print(f'FAILED  {os.path.basename(book)}: record {k}: {len(names)} files media_{number}.*')
            failed += 1
        elif open(names[0], 'rb').read() != rec[at:]:
            print(f'FAILED  {os.path.basename(book)}: {os.path.basename(names[0])} differs from record {k}')
            failed += 1
        else:
            print(f'ok      {os.path.basename(book)}: {os.path.basename(names[0])}, {len(rec) - at} bytes as in record {k}')
    if found == 0:
        print(f'FAILED  {os.path.basename(book)}: no media record')
        failed += 1
    sys.exit(1 if failed else 0)


main()
