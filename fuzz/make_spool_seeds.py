#!/usr/bin/env python3
"""Seeds of the spool road's fuzz targets (see debut_fuzz.cpp and debut_chunks_fuzz.cpp for the formats).

  make_spool_seeds.py              writes the small host seeds into fuzz/corpus/debut/ (host-*.seed) and
                                   the seeds of fuzz/corpus/debut_chunks/
  make_spool_seeds.py --long DIR   writes long seeds (to 12 MB: threshold rounds, a label longer than
                                   the threshold, a full polygon buffer, chunks larger than the spool
                                   buffer takes at once) into DIR, in the format of the target named by
                                   --target (debut_fuzz or debut_chunks_fuzz)
"""
import argparse
import os

HERE = os.path.dirname(os.path.abspath(__file__))

PAGE_A = b"IN;SP1;PU0,0;PD1000,0;PU;PG;"
PAGE_B = b"IN;SP1;PU0,0;PD0,1000;PU;PG;"
UNTERMINATED = b"IN;SP1;PU0,0;PD500,500;"
RASTER = (b"IN;SP1;PA100,100;PD3000,100,3000,1800;SP2;LT2,4;PU0,1000;PD3000,1000;PU;LT;"
          b"\x1b%1A\x1b*r128S\x1b*b0M" + b"".join(b"\x1b*b16W" + bytes((0x3C ^ (r * 11 + i * 7)) & 0xFF
                                                                    for i in range(16)) for r in range(24))
          + b"\x1b%1B" + b"SP1;PU200,1500;PD2500,1500;PG;")
LABELS = b"IN;SP1;PA100,100;SI0.5,0.7;DI1,1;LBHello\x03PA2000,2000;LO5;LBWorld\x03PG;"
FAILED_THEN_GOOD = b"IN;SP1;PA1;PU;PG;" + PAGE_A + PAGE_B

# debut_fuzz: how the host ends a document, and the other bits of its descriptor.
GOES_ON, NEW_HANDLE, CLEAN, CLEAN_NEW_HANDLE = 0, 1, 2, 3
SERIES_START, SERIES_END, CAPTURE, PAGE_END = 4, 8, 16, 32
# Where jobs go (byte 2 of debut_fuzz, bits 0-1 of byte 1 of debut_chunks_fuzz).
PRINTER, NAMED_FILE, FILE_HANDLE, NO_HANDLE = 0, 1, 2, 3
SERIES_BIT = 4


def host_input(documents, shape=1, chunk=64, sink=PRINTER, flags_low=0):
    """A debut_fuzz input: every document's data padded with spaces to one length, so that equal shares
    of the data are the documents."""
    length = max(len(data) for _, data in documents)
    header = bytes([shape, chunk, sink, flags_low, len(documents) - 1]) + bytes(how for how, _ in documents)
    return header + b"".join(data.ljust(length, b" ") for _, data in documents)


def chunks_input(document, shape=1, sink=PRINTER, largest=0, closing_page_end=False, flags_low=0, seed=0x1234):
    """A debut_chunks_fuzz input; largest 0..3 picks the largest chunk (16 B, 512 B, 16 KiB, 1 MiB)."""
    byte1 = sink | largest << 2 | (16 if closing_page_end else 0)
    return bytes([shape, byte1, flags_low, seed & 0xFF, seed >> 8]) + document


def host_seeds():
    return {
        "host-unterminated-new-handle": host_input([(NEW_HANDLE, UNTERMINATED), (PAGE_END, PAGE_B)]),
        "host-unterminated-clean": host_input([(CLEAN, UNTERMINATED), (GOES_ON, PAGE_B)]),
        "host-clean-new-handle": host_input([(CLEAN_NEW_HANDLE, UNTERMINATED), (NEW_HANDLE, PAGE_A),
                                             (GOES_ON, UNTERMINATED)], chunk=3),
        "host-failed-then-good": host_input([(GOES_ON, FAILED_THEN_GOOD)], chunk=5),
        "host-series": host_input([(SERIES_START, PAGE_A), (GOES_ON, PAGE_B), (SERIES_END | NEW_HANDLE, PAGE_A)],
                                  sink=PRINTER | SERIES_BIT),
        "host-series-unterminated": host_input([(SERIES_START, UNTERMINATED), (SERIES_END, PAGE_B)],
                                               sink=PRINTER | SERIES_BIT),
        "host-capture": host_input([(CAPTURE | PAGE_END, b"IN;SP1;PU0,0;PD1000,0,1000,1000;PU;"),
                                    (CAPTURE | CLEAN, UNTERMINATED)], chunk=2),
        "host-named-file": host_input([(GOES_ON, PAGE_A + PAGE_B), (NEW_HANDLE, UNTERMINATED), (GOES_ON, PAGE_A)],
                                      sink=NAMED_FILE),
        "host-file-handle": host_input([(NEW_HANDLE, RASTER), (GOES_ON, UNTERMINATED)], sink=FILE_HANDLE),
        "host-no-handle": host_input([(GOES_ON, PAGE_A), (CLEAN, UNTERMINATED)], sink=NO_HANDLE),
        "host-padded-pages": host_input([(GOES_ON, PAGE_A[:-1] + b";\r\n\x1a" + PAGE_B + b"\n\0")], chunk=0),
        "host-estimate-only": host_input([(NEW_HANDLE, LABELS)], flags_low=2),
    }


def chunks_seeds():
    return {
        "pages": chunks_input(PAGE_A + PAGE_B),
        "failed-then-good": chunks_input(FAILED_THEN_GOOD, largest=1),
        "unterminated": chunks_input(PAGE_A + UNTERMINATED),
        "raster": chunks_input(RASTER, largest=1, seed=7),
        "labels-file": chunks_input(LABELS + PAGE_B, sink=NAMED_FILE),
        "file-handle": chunks_input(RASTER + UNTERMINATED, sink=FILE_HANDLE, largest=2, closing_page_end=True),
        "closing-page-end": chunks_input(FAILED_THEN_GOOD + UNTERMINATED, largest=1, closing_page_end=True),
        "padded-pages": chunks_input(PAGE_A + b"\r\n" + PAGE_B + b" \x1a", seed=99),
    }


def long_documents():
    """Documents of 1 to 12 MB, with the chunk selector debut_fuzz should use for each."""
    strokes = b"IN;SP1;" + b"PU0,0;PD4000,4000;PD0,4000;" * 230000  # about 6.2 MB
    label = b"IN;SP1;PU0,0;LB" + b"x" * 5100000 + b"\x03PU;PD9,9;PG;" + PAGE_B
    polygon = b"IN;SP1;PA0,0;PM0;PD" + b"1,1," * 1000001 + b"0,0;PM2;FP;PG;" + PAGE_A
    many_pages = PAGE_A * 2000  # 2,000 jobs from one chunk
    twelve = b"IN;SP2;" + b"PR10,0;PR0,10;PR-10,0;PR0,-10;" * 380000 + b"PG;"  # about 11.8 MB
    return {
        "long-threshold-rounds": (strokes + b"PU;PG;", 192),  # 128 KiB chunks
        "long-unterminated": (strokes, 193),
        "long-label": (label, 194),
        "long-polygon-full": (polygon, 100),
        "long-many-pages": (many_pages + PAGE_B * 2000, 255),  # one chunk of 8 MiB for all
        "long-twelve": (twelve, 230),
    }


def write(directory, seeds):
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(directory, name + ".seed"), "wb") as out:
            out.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--long", metavar="DIR")
    parser.add_argument("--target", default="debut_fuzz", choices=["debut_fuzz", "debut_chunks_fuzz"])
    args = parser.parse_args()
    if args.long:
        seeds = {}
        for name, (document, chunk) in long_documents().items():
            if args.target == "debut_fuzz":
                seeds[name] = host_input([(GOES_ON, document)], chunk=chunk)
            else:
                seeds[name] = chunks_input(document, largest=3 if chunk >= 192 else 2, seed=len(document) & 0xFFFF)
        write(args.long, seeds)
        return
    write(os.path.join(HERE, "corpus", "debut"), host_seeds())
    write(os.path.join(HERE, "corpus", "debut_chunks"), chunks_seeds())


if __name__ == "__main__":
    main()
