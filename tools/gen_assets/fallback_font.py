#!/usr/bin/python3
"""Writes the bundled fallback font: exactly the characters of the captions in a form description.

  fallback_font.py --dfm Unit1.dfm --latin DejaVuSans.ttf --cjk NotoSansCJK-Regular.ttc --out FILE.ttf

Latin glyphs, metrics and hinting come from DejaVu Sans (the face the text layer substitutes for
the form's font, so a layout measures the same with either); every other character comes from
the Simplified Chinese face of Noto Sans CJK, its cubic outlines turned into TrueType quadratics
and scaled to DejaVu's units so the two merge into one TrueType font. The output is
deterministic: the same inputs give the same bytes.
"""
import argparse
import os
import re
import sys
import tempfile

from fontTools import subset
from fontTools.merge import Merger
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont, newTable
from fontTools.ttLib.scaleUpem import scale_upem

FAMILY = "Launcher Fallback Sans"
CJK_FACE = "Noto Sans CJK SC"
KEEP_TABLES = {"GlyphOrder", "head", "hhea", "hmtx", "maxp", "OS/2", "name", "cmap", "post",
               "glyf", "loca", "CFF ", "fpgm", "prep", "cvt ", "gasp"}
# A fixed date keeps regenerations byte-identical (head.created and head.modified).
FIXED_TIME = 0x0000_0000_E1A0_0000


def dfm_strings(value):
    """Joins a form-description string value: 'quoted' pieces ('' is a quote) and #nnn characters."""
    out = []
    pos = 0
    while pos < len(value):
        if value[pos] == "'":
            end = pos + 1
            piece = []
            while True:
                nxt = value.find("'", end)
                if nxt < 0:
                    raise ValueError("unterminated string: " + value)
                piece.append(value[end:nxt])
                if value.startswith("''", nxt):
                    piece.append("'")
                    end = nxt + 2
                    continue
                pos = nxt + 1
                break
            out.append("".join(piece))
        elif value[pos] == "#":
            m = re.match(r"#(\$[0-9A-Fa-f]+|[0-9]+)", value[pos:])
            if not m:
                raise ValueError("bad character code: " + value)
            code = m.group(1)
            out.append(chr(int(code[1:], 16) if code.startswith("$") else int(code)))
            pos += m.end()
        elif value[pos] in " +":
            pos += 1
        else:
            raise ValueError("unexpected text in a string value: " + value)
    return "".join(out)


def caption_chars(dfm_path):
    """Every character of every Caption property (the form's, the buttons', the label's)."""
    chars = set()
    with open(dfm_path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*Caption\s*=\s*(.*?)\s*$", line)
            if m:
                chars.update(dfm_strings(m.group(1)))
    if not chars:
        raise ValueError(dfm_path + " has no captions")
    return chars


def subset_font(font, unicodes, hinting):
    options = subset.Options()
    options.layout_features = []  # the text layer neither kerns nor shapes
    options.hinting = hinting
    options.name_IDs = []  # renamed below
    options.notdef_outline = True
    options.glyph_names = False
    sub = subset.Subsetter(options)
    sub.populate(unicodes=unicodes)
    sub.subset(font)
    # Only what FreeType needs to measure and draw: no layout, vertical or mathematical tables.
    for tag in [t for t in font.keys() if t not in KEEP_TABLES]:
        del font[tag]


def cff_to_glyf(font):
    """Replaces the CFF outlines with quadratic TrueType ones (within 1 unit of the curves)."""
    glyph_set = font.getGlyphSet()
    glyf = newTable("glyf")
    glyf.glyphOrder = font.getGlyphOrder()
    glyf.glyphs = {}
    for name in font.getGlyphOrder():
        pen = TTGlyphPen(glyph_set)
        glyph_set[name].draw(Cu2QuPen(pen, max_err=1.0, reverse_direction=True))
        glyf.glyphs[name] = pen.glyph()
    del font["CFF "]
    font["glyf"] = glyf
    font["loca"] = newTable("loca")
    maxp = font["maxp"]
    maxp.tableVersion = 0x00010000
    for field in ("maxZones", "maxTwilightPoints", "maxStorage", "maxFunctionDefs",
                  "maxInstructionDefs", "maxStackElements", "maxSizeOfInstructions",
                  "maxComponentElements", "maxPoints", "maxContours", "maxCompositePoints",
                  "maxCompositeContours", "maxComponentDepth"):
        setattr(maxp, field, 0)
    maxp.maxZones = 1
    font["head"].glyphDataFormat = 0
    font["post"].formatType = 3.0
    font.sfntVersion = "\x00\x01\x00\x00"
    font.recalcBBoxes = True


def rename(font):
    """Its own name (both licences reserve the originals' names for unmodified fonts)."""
    name = font["name"]
    name.names = []
    copyright = ("Copyright (c) 2003 by Bitstream, Inc. All Rights Reserved. DejaVu changes are "
                 "in public domain. (c) 2014-2021 Adobe (http://www.adobe.com/).")
    licence = ("Latin glyphs: Bitstream Vera Fonts licence (DejaVu Sans). Chinese glyphs: SIL Open "
               "Font License 1.1 (Noto Sans CJK SC). Both texts are in FallbackSans-LICENSE.txt.")
    for name_id, text in ((0, copyright), (1, FAMILY), (2, "Regular"), (3, FAMILY + " subset"),
                          (4, FAMILY), (5, "Version 1.0"), (6, FAMILY.replace(" ", "")),
                          (13, licence)):
        name.setName(text, name_id, 3, 1, 0x409)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dfm", required=True)
    parser.add_argument("--latin", required=True)
    parser.add_argument("--cjk", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    wanted = sorted(ord(c) for c in caption_chars(args.dfm))
    latin = TTFont(args.latin, recalcTimestamp=False)
    latin_cmap = latin.getBestCmap()
    from_latin = [c for c in wanted if c in latin_cmap]
    rest = [c for c in wanted if c not in latin_cmap]

    subset_font(latin, from_latin, hinting=True)
    merged = [latin]
    if rest:
        collection = TTCollection(args.cjk)
        cjk = next((f for f in collection.fonts if f["name"].getDebugName(4) == CJK_FACE), None)
        if cjk is None:
            sys.exit(f"{args.cjk}: no face named {CJK_FACE}")
        missing = [c for c in rest if c not in cjk.getBestCmap()]
        if missing:
            sys.exit("no font has " + " ".join(f"U+{c:04X}" for c in missing))
        subset_font(cjk, rest, hinting=False)
        cff_to_glyf(cjk)
        scale_upem(cjk, latin["head"].unitsPerEm)
        merged.append(cjk)

    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for i, font in enumerate(merged):
            path = os.path.join(tmp, f"{i}.ttf")
            font.save(path)
            paths.append(path)
        font = Merger().merge(paths) if len(paths) > 1 else TTFont(paths[0])
    # The vertical metrics and average width are DejaVu's (the merge takes the larger of each):
    # the form's text height at em 11 stays 13, and tab stops stay where they were.
    for table, fields in (("OS/2", ("usWinAscent", "usWinDescent", "sTypoAscender",
                                    "sTypoDescender", "sTypoLineGap", "xAvgCharWidth")),
                          ("hhea", ("ascent", "descent", "lineGap"))):
        for field in fields:
            setattr(font[table], field, getattr(latin[table], field))
    rename(font)
    font["head"].created = FIXED_TIME
    font["head"].modified = FIXED_TIME
    font.recalcTimestamp = False
    tmp_out = args.out + ".tmp"
    font.save(tmp_out, reorderTables=True)
    os.replace(tmp_out, args.out)
    print(f"{args.out}: {len(wanted)} characters, {os.path.getsize(args.out)} bytes")


if __name__ == "__main__":
    main()
