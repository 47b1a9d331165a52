#!/usr/bin/env python3
"""Checks a document movie with an independent SWF parser (yaswfp).

usage: swfcheck.py movie.swf PAGE...   where PAGE is WIDTHxHEIGHT:TWIPSWxTWIPSH:CRC32 (hex)
of each expected page picture, CRC32 taken over its uncompressed 32-bit pixels.
Exits 0 when the movie holds exactly those pages as the document movies lay them out.
"""
import struct
import sys
import zlib

from yaswfp import swfparser


def fail(message):
    print("swfcheck: " + message)
    sys.exit(1)


def walk_actions(tags):
    for tag in tags:
        if tag.name == "DoAction":
            yield from tag.Actions
        if tag.name == "DefineSprite":
            yield from walk_actions(tag.ControlTags)


def main():
    path, expected = sys.argv[1], sys.argv[2:]
    movie = swfparser.parsefile(path)
    header = movie.header
    if header.Signature != "CWS":
        fail("not a compressed movie: " + header.Signature)
    for tag in movie.tags:
        if type(tag).__name__ == "FailingObject":
            fail("tag does not parse: " + tag.name)

    bitmaps, shapes, sprites, placed = {}, {}, {}, []
    for tag in movie.tags:
        if tag.name == "DefineBitsLossless":
            ident, fmt, width, height = struct.unpack("<HBHH", tag.raw_payload[:7])
            if fmt != 5:
                fail("bitmap format %d" % fmt)
            pixels = zlib.decompress(tag.raw_payload[7:])
            if len(pixels) != width * height * 4:
                fail("bitmap %d holds %d bytes" % (ident, len(pixels)))
            bitmaps[ident] = (width, height, zlib.crc32(pixels))
        elif tag.name == "DefineShape":
            fills = tag.Shapes.FillStyles.FillStyles
            if len(fills) != 1 or fills[0].FillStyleType != 0x41:
                fail("shape %d is not one clipped bitmap fill" % tag.ShapeId)
            xmin, xmax, ymin, ymax = tag.ShapeBounds  # yaswfp reads them unsigned
            w, h = xmax - xmin, ymax - ymin
            # The outline must close and span the bounds.
            x = y = 0
            xs, ys = {0}, {0}
            for record in tag.Shapes.ShapeRecords:
                if record.name == "StraightEdgeRecord":
                    x += getattr(record, "DeltaX", 0)
                    y += getattr(record, "DeltaY", 0)
                    xs.add(x)
                    ys.add(y)
            if (x, y) != (0, 0) or (min(xs), max(xs), min(ys), max(ys)) != (0, w, 0, h):
                fail("shape %d outline does not fill its bounds" % tag.ShapeId)
            shapes[tag.ShapeId] = (fills[0].BitmapId, w, h)
        elif tag.name == "DefineSprite":
            frames, shown = [], None
            for inner in tag.ControlTags:
                if inner.name == "PlaceObject2" and inner.PlaceFlagHasCharacter:
                    shown = inner.CharacterId
                elif inner.name == "ShowFrame":
                    frames.append(shown)
            if len(frames) != tag.FrameCount:
                fail("sprite declares %d frames, shows %d" % (tag.FrameCount, len(frames)))
            sprites[tag.CharacterID] = frames
        elif tag.name == "PlaceObject2" and tag.PlaceFlagHasCharacter:
            placed.append((tag.CharacterId, getattr(tag, "Name", None)))

    pages = []
    for character, name in placed:
        if character in sprites:
            if name != "pages":
                fail("the page sprite is named %r" % name)
            pages = sprites[character]
    got = []
    for shape_id in pages:
        bitmap_id, tw, th = shapes[shape_id]
        width, height, crc = bitmaps[bitmap_id]
        got.append("%dx%d:%dx%d:%08x" % (width, height, tw, th, crc))
    if got != expected:
        fail("pages %s, expected %s" % (got, expected))

    strings = {a.String for a in walk_actions(movie.tags)
               if a.name == "ActionPush" and a.Type == 0}
    if pages:
        for needed in ("vCurrentPage", "vCurrentZoom", "FSCommand:onPageChanged", "watch"):
            if needed not in strings:
                fail("the script lacks " + needed)
    print("swfcheck: %d pages" % len(pages))


main()
