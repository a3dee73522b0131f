"""Picture files for the end-to-end fixtures: 8-bit RGB PNG files whose every
pixel a fixture gives."""
import struct
import zlib


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)


def write(path, width, height, pixel):
    """Writes to `path` a width × height picture; pixel(x, y) gives the
    (red, green, blue) of each point, 0 to 255 (fractions are cut)."""
    raw = b"".join(b"\0" + b"".join(bytes(int(c) for c in pixel(x, y)) for x in range(width))
                   for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + _chunk(b"IDAT", zlib.compress(raw)) + _chunk(b"IEND", b""))
