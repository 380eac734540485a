#!/usr/bin/env python3
"""Writes the printer test's image fixtures (run from this folder; the outputs are committed):
page.pwg, page.urf and page.png, the same 8-bit grey page as PWG raster, as Apple raster and as PNG; bomb.png, a PNG that declares
60000 x 60000 pixels; tall.png, one that declares 100 x 1000000 pixels and holds a few rows.
page.jpg is page.png as JPEG (ImageMagick: convert page.png -quality 90 page.jpg)."""
import struct
import zlib

WIDTH, HEIGHT, DPI = 400, 240, 500


def pixel(x, y):
    if 40 <= x < 140 and 40 <= y < 140:
        return 0  # a black square
    if 180 <= x < 380 and 60 <= y < 200:
        return (x - 180) * 255 // 200  # a grey ramp
    return 255


ROWS = [bytes(pixel(x, y) for x in range(WIDTH)) for y in range(HEIGHT)]


def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, raw):
    header = struct.pack('>IIBBBBB', width, height, 8, 0, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', header) + png_chunk(b'IDAT', zlib.compress(raw)) +
            png_chunk(b'IEND', b''))


def pwg_line(row):
    """One line in PWG raster compression: runs of a repeated pixel or of literal pixels."""
    out = bytearray([0])  # the line is not repeated
    i = 0
    while i < len(row):
        run = 1
        while i + run < len(row) and run < 128 and row[i + run] == row[i]:
            run += 1
        if run > 1:
            out += bytes([run - 1, row[i]])
            i += run
            continue
        start = i
        while i < len(row) and i - start < 128 and (i + 1 >= len(row) or row[i + 1] != row[i]):
            i += 1
        if i - start == 1:
            out += bytes([0, row[start]])  # a single pixel is a run of one
        else:
            out += bytes([257 - (i - start)]) + row[start:i]
    return bytes(out)


def pwg_header():
    header = bytearray(1796)
    header[0:9] = b'PwgRaster'
    struct.pack_into('>II', header, 276, DPI, DPI)  # HWResolution
    struct.pack_into('>I', header, 340, 1)  # NumCopies
    struct.pack_into('>II', header, 352, WIDTH * 72 // DPI, HEIGHT * 72 // DPI)  # PageSize, points
    struct.pack_into('>IIIIIIIII', header, 372, WIDTH, HEIGHT, 0, 8, 8, WIDTH, 0, 18, 0)
    struct.pack_into('>I', header, 420, 1)  # cupsNumColors
    struct.pack_into('>I', header, 452, 1)  # cupsInteger[0]: total page count
    header[1732:1732 + 6] = b'custom'
    return bytes(header)


def urf_page_header():
    """The 32-byte page header of Apple raster: bits per pixel, colour space (0: sGray), duplex (1: one
    side), quality, media type, input slot, 6 reserved bytes, then width, height and resolution (dpi)."""
    header = bytearray(32)
    header[0] = 8
    header[1] = 0
    header[2] = 1
    header[3] = 4  # normal quality
    struct.pack_into('>III', header, 12, WIDTH, HEIGHT, DPI)
    return bytes(header)


with open('page.pwg', 'wb') as f:
    f.write(b'RaS2' + pwg_header() + b''.join(pwg_line(r) for r in ROWS))
with open('page.urf', 'wb') as f:
    # The file header: "UNIRAST", a zero byte and the page count; the lines are packed as in PWG raster.
    f.write(b'UNIRAST\0' + struct.pack('>I', 1) + urf_page_header() + b''.join(pwg_line(r) for r in ROWS))
with open('page.png', 'wb') as f:
    f.write(png(WIDTH, HEIGHT, b''.join(b'\x00' + r for r in ROWS)))
with open('bomb.png', 'wb') as f:
    f.write(png(60000, 60000, b'\x00' * 1000))
with open('tall.png', 'wb') as f:
    f.write(png(100, 1000000, b'\x00' * 101 * 20))
