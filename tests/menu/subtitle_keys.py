#!/usr/bin/env python3
# Computes the caption fingerprints that subtitle_test.cpp expects, written
# apart from the program: FNV-1a over (row, column, flips, glyph bytes) of
# every caption tile in a block's bounding rectangle.
def glyph(code):
    return bytes(((code * 31 + i * 7 + (code >> 3)) & 0xFF) for i in range(128))

def key(tiles, r0, c0, r1, c1):
    h = 0x811C9DC5
    def mix(v):
        nonlocal h
        h = ((h ^ (v & 0xFF)) * 16777619) & 0xFFFFFFFF
    for r in range(r0, r1 + 1):
        for c in range(c0, c1 + 1):
            t = tiles.get((r, c))
            if t is None or t[0] <= 131:
                continue
            mix(r - r0); mix(c - c0); mix(t[1])
            for b in glyph(t[0]):
                mix(b)
    return h

# (row, col) -> (code, flips)
plain = {(5, 10): (140, 0), (5, 11): (141, 0), (5, 12): (142, 0),
         (6, 10): (143, 0), (6, 11): (144, 0), (6, 12): (145, 0)}
flipped = dict(plain); flipped[(5, 11)] = (141, 1); flipped[(6, 12)] = (145, 3)
ell = {(20, 5): (150, 0), (20, 6): (151, 0), (20, 7): (152, 0), (21, 5): (153, 0), (22, 5): (154, 0),
       (21, 6): (131, 0)}
ell_and_tile = dict(ell); ell_and_tile[(22, 7)] = (160, 2)
edge = {(29, 39): (300, 0), (28, 39): (301, 0), (29, 38): (302, 1)}
print("plain    %08X" % key(plain, 5, 10, 6, 12))
print("flipped  %08X" % key(flipped, 5, 10, 6, 12))
print("ell      %08X" % key(ell, 20, 5, 22, 7))
print("ell+tile %08X" % key(ell_and_tile, 20, 5, 22, 7))
print("tile     %08X" % key(ell_and_tile, 22, 7, 22, 7))
print("edge     %08X" % key(edge, 28, 38, 29, 39))
full = {(r, c): (132 + (r * 40 + c) % 100, (r + c) & 3) for r in range(30) for c in range(40)}
print("full     %08X" % key(full, 0, 0, 29, 39))
