#!/usr/bin/python3
"""Writes the files the import tests read, with real writers: Python's csv
module in each dialect and encoding, openpyxl for workbooks, and a few bad
inputs. Usage: make_import_files.py OUTPUT_DIR"""
import csv
import datetime
import io
import os
import sys
import zipfile

import openpyxl

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

HEADER = ["Nombre", "Precio", "Descripción"]
ROWS = [
    ["Café, molido", "3.50", 'Dice "hola"'],
    ["Año nuevo", "10", "línea 1\nlínea 2"],
    ["Piña", "", "€ 5"],
    ["  espacios  ", "-0.25", ""],
]


def write_csv(name, encoding, **fmt):
    with open(os.path.join(out, name), "w", encoding=encoding, newline="") as f:
        w = csv.writer(f, **fmt)
        w.writerow(HEADER)
        w.writerows(ROWS)


write_csv("excel_utf8.csv", "utf-8", dialect="excel")
write_csv("excel_bom.csv", "utf-8-sig", dialect="excel")
write_csv("semicolon_cp1252.csv", "cp1252", dialect="excel", delimiter=";")
write_csv("tab_utf16.csv", "utf-16", dialect="excel-tab")
write_csv("unix_all_quoted.csv", "utf-8", dialect="unix")
write_csv("semicolon_utf16.csv", "utf-16", dialect="excel", delimiter=";", quoting=csv.QUOTE_NONNUMERIC)

# A workbook of openpyxl: numbers, dates, booleans, empty cells, two more sheets.
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Productos"
ws.append(["Nombre", "Precio", "Fecha", "Activo", "Notas"])
ws.append(["Café", 3.5, datetime.date(2024, 3, 15), True, None])
ws.append(["Té", 12, datetime.datetime(2024, 1, 2, 13, 45), False, "con notas"])
ws.append([None, 0.1, None, None, "sólo notas"])
ws.append([None, None, None, None, None])
ws.append(["Último", 1234567.891, datetime.date(1999, 12, 31), None, ""])
other = wb.create_sheet("Otra hoja")
other.append(["Código", "Cantidad"])
other.append(["A-1", 7])
merged = wb.create_sheet("Fusionada")
merged.append(["Medidas", None, "Nombre"])
merged.merge_cells("A1:B1")
merged.append([10, 20, "caja"])
merged.append([1.5, None, "tapa"])
wb.save(os.path.join(out, "openpyxl.xlsx"))

# Bad inputs.
with open(os.path.join(out, "picture.csv"), "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + bytes(64))

with open(os.path.join(out, "wide.csv"), "w", encoding="utf-8", newline="") as f:
    w = csv.writer(f)
    w.writerow(["A", "B"])
    w.writerow(["1", "2"])
    w.writerow(["3", "4", "sobra", "otra"])

with open(os.path.join(out, "long_cell.csv"), "w", encoding="utf-8", newline="") as f:
    w = csv.writer(f)
    w.writerow(["A", "B"])
    w.writerow(["corta", "x" * 40000])

with open(os.path.join(out, "unclosed.csv"), "w", encoding="utf-8", newline="") as f:
    f.write('A,B\r\n1,"sin cerrar\r\n2,3\r\n')

wide = openpyxl.Workbook()
wide.active.append(["A", "B"])
wide.active.append([1, 2])
wide.active["D3"] = "fuera"
wide.active["A3"] = 3
wide.save(os.path.join(out, "wide.xlsx"))

# A damaged workbook: the compressed bytes of the sheet overwritten.
data = bytearray(open(os.path.join(out, "openpyxl.xlsx"), "rb").read())
with zipfile.ZipFile(io.BytesIO(bytes(data))) as z:
    info = z.getinfo("xl/worksheets/sheet1.xml")
start = info.header_offset + 30 + len(info.filename.encode()) + len(info.extra)
for i in range(start + 20, start + min(info.compress_size - 4, 200)):
    data[i] = 0xA5
with open(os.path.join(out, "damaged.xlsx"), "wb") as f:
    f.write(data)
# And one cut short.
with open(os.path.join(out, "truncated.xlsx"), "wb") as f:
    f.write(bytes(data[: len(data) // 2]))

# A ZIP bomb shaped like a workbook: a sheet of 200 MB of blanks that
# compresses to a few hundred kilobytes.
src = zipfile.ZipFile(os.path.join(out, "openpyxl.xlsx"))
with zipfile.ZipFile(os.path.join(out, "bomb.xlsx"), "w", zipfile.ZIP_DEFLATED) as z:
    for item in src.infolist():
        if item.filename == "xl/worksheets/sheet1.xml":
            body = b'<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
            body += b" " * (200 * 1024 * 1024) + b"</sheetData></worksheet>"
            z.writestr(item.filename, body, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
        else:
            z.writestr(item, src.read(item.filename))

# A password-protected workbook is an OLE compound file holding the streams
# "EncryptionInfo" and "EncryptedPackage" (no encrypting writer is installed
# here, so the container is written by hand and checked with olefile).
import struct


def dir_entry(name, kind, child=0xFFFFFFFF, left=0xFFFFFFFF, right=0xFFFFFFFF, start=0xFFFFFFFE, size=0):
    raw = name.encode("utf-16-le") + b"\x00\x00"
    e = raw.ljust(64, b"\x00") + struct.pack("<HBB", len(raw), kind, 1)
    e += struct.pack("<III", left, right, child) + bytes(16) + struct.pack("<I", 0) + bytes(16)
    e += struct.pack("<IQ", start, size)
    return e.ljust(128, b"\x00")


header = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + bytes(16) + struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6)
header += bytes(6) + struct.pack("<IIIIIIIII", 0, 1, 1, 0, 4096, 0xFFFFFFFE, 0, 0xFFFFFFFE, 0)
header += struct.pack("<I", 0) + struct.pack("<I", 0xFFFFFFFF) * 108
fat = struct.pack("<I", 0xFFFFFFFD) + struct.pack("<I", 0xFFFFFFFE) + struct.pack("<I", 0xFFFFFFFE) * 2
fat += struct.pack("<I", 0xFFFFFFFF) * (128 - 4)
directory = dir_entry("Root Entry", 5, child=1) + dir_entry("EncryptionInfo", 2, right=2, start=2, size=0)
directory += dir_entry("EncryptedPackage", 2, start=3, size=0) + bytes(128)
blob = header + fat + directory + bytes(512) + bytes(512)
with open(os.path.join(out, "protected.xlsx"), "wb") as f:
    f.write(blob)
import olefile

assert olefile.isOleFile(os.path.join(out, "protected.xlsx"))
ole = olefile.OleFileIO(os.path.join(out, "protected.xlsx"))
assert ole.exists("EncryptionInfo") and ole.exists("EncryptedPackage"), ole.listdir()
ole.close()

# Sheets shaped like the faults a probe found, written as bare XML parts:
# what no spreadsheet writer would produce, but any file may hold.
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def write_sheet(name, sheet_xml):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(
            "xl/workbook.xml",
            '<?xml version="1.0"?><workbook xmlns="%s" xmlns:r="http://schemas.openxmlformats.org/'
            'officeDocument/2006/relationships"><sheets><sheet name="Hoja1" sheetId="1" r:id="rId1"/>'
            "</sheets></workbook>" % MAIN,
        )
        z.writestr("xl/worksheets/sheet1.xml", sheet_xml)


def inline(ref, text):
    return '<c r="%s" t="inlineStr"><is><t>%s</t></is></c>' % (ref, text)


def sheet(rows, tail=""):
    return '<?xml version="1.0"?><worksheet xmlns="%s"><sheetData>%s</sheetData>%s</worksheet>' % (
        MAIN,
        "".join('<row r="%d">%s</row>' % (i + 1, cells) for i, cells in enumerate(rows)),
        tail,
    )


# A header cell and a value in every row at the last column, XFD.
write_sheet(
    "probe_xfd.xlsx",
    sheet([inline("A1", "Nombre") + inline("XFD1", "Última")]
          + [inline("A%d" % n, "a%d" % n) + inline("XFD%d" % n, "z%d" % n) for n in range(2, 20002)]),
)
# 200,000 merged ranges spanning the whole header row.
write_sheet(
    "probe_merges.xlsx",
    sheet([inline("A1", "Título"), inline("A2", "uno")],
          "<mergeCells>" + '<mergeCell ref="A1:XFD1"/>' * 200000 + "</mergeCells>"),
)
# 16,384 header cells of the same name, in a workbook and in a CSV file.
write_sheet("probe_names.xlsx", sheet(["".join('<c t="inlineStr"><is><t>a</t></is></c>' for _ in range(16384))]))
with open(os.path.join(out, "probe_names.csv"), "w", newline="") as f:
    f.write(",".join(["a"] * 16384) + "\n" + ",".join(["1"] * 16384) + "\n")
# As many equal names as may be imported.
with open(os.path.join(out, "probe_names_1000.csv"), "w", newline="") as f:
    f.write(",".join(["a"] * 1000) + "\n" + ",".join(["1"] * 1000) + "\n")
