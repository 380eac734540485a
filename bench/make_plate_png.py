#!/usr/bin/env python3
"""Writes the benchmarks' grey plate: a 600 x 300 mm picture at 500 dpi (11811 x 5906 pixels, 8-bit grey),
a ramp with bands, mirrored every 300 rows. Usage: make_plate_png.py OUT.png"""
import struct
import sys
import zlib

width, height = 11811, 5906  # 600 x 300 mm at 500 dpi
row = bytes((x * 255 // width) ^ ((x // 200) % 2 * 64) for x in range(width))
comp = zlib.compressobj(6)
data = bytearray()
for y in range(height):
    data += comp.compress(b'\0' + (row if (y // 300) % 2 == 0 else row[::-1]))
data += comp.flush()


def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)


with open(sys.argv[1], 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 0, 0, 0, 0)) +
            chunk(b'IDAT', bytes(data)) + chunk(b'IEND', b''))
