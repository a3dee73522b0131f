#!/usr/bin/python3
"""Reads exported workbooks back with openpyxl and prints what a test checks, as JSON.

read_xlsx.py full FILE     sheets, every cell (value, type, number format, link), styles, widths, panes, filters
read_xlsx.py names FILE... the sheet names of each file
read_xlsx.py count FILE    streams the first sheet: row count, width, cell types, first and last rows
"""
import datetime
import json
import sys

import openpyxl
from openpyxl.utils import get_column_letter


def style(cell):
    return {
        "bold": bool(cell.font.b),
        "fill": cell.fill.fgColor.rgb if cell.fill.fill_type else None,
        "pattern": cell.fill.fill_type,
        "align": cell.alignment.horizontal,
    }


def value(v):
    return v.isoformat() if isinstance(v, (datetime.date, datetime.datetime)) else v


def full(path):
    wb = openpyxl.load_workbook(path)
    ws = wb.worksheets[0]
    rows = [[{"v": value(c.value), "t": c.data_type, "f": c.number_format,
              "link": c.hyperlink.target if c.hyperlink else None} for c in row] for row in ws.iter_rows()]
    # A <col> element may cover a range of columns (min..max).
    widths = {get_column_letter(col): None for col in range(1, ws.max_column + 2)}
    for dim in ws.column_dimensions.values():
        if dim.customWidth:
            for col in range(dim.min, dim.max + 1):
                widths[get_column_letter(col)] = dim.width
    return {
        "sheets": wb.sheetnames,
        "maxRow": ws.max_row,
        "maxColumn": ws.max_column,
        "rows": rows,
        "headerStyles": [style(c) for c in ws[1]] if ws.max_row >= 1 else [],
        "bodyStyles": [style(c) for c in ws[2]] if ws.max_row >= 2 else [],
        "widths": widths,
        "freeze": ws.freeze_panes,
        "filter": ws.auto_filter.ref,
        "merged": len(ws.merged_cells.ranges),
    }


def count(path):
    wb = openpyxl.load_workbook(path, read_only=True)
    ws = wb.worksheets[0]
    n = 0
    width = 0
    types = set()
    first = last = None
    for row in ws.iter_rows():
        values = [c.value for c in row]
        for c in row:
            if c.value is not None:
                types.add(c.data_type)
        width = max(width, len(values))
        if n == 1:
            first = values
        last = values
        n += 1
    return {"sheets": wb.sheetnames, "rows": n, "width": width, "types": sorted(types),
            "firstBody": first, "last": last}


def main():
    mode, files = sys.argv[1], sys.argv[2:]
    if mode == "full":
        out = full(files[0])
    elif mode == "names":
        out = [openpyxl.load_workbook(f, read_only=True).sheetnames for f in files]
    else:
        out = count(files[0])
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
