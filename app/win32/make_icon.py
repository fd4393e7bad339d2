#!/usr/bin/env python3
"""Draws the window's icon (a film frame with a play mark, as the Linux window has) into a .ico file."""
import struct
import sys

FRAME = (52, 44, 40)      # BGR of the film, the sprocket holes and the play mark
HOLES = (230, 230, 230)
PLAY = (204, 122, 0)


def inside_rounded(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_play(x, y):
    # The triangle (25, 22), (43, 32), (25, 42).
    return x >= 25 and abs(y - 32) <= (43 - x) * 10 / 18


def colour_at(x, y):
    """The colour at a point of the 64 x 64 design, or None where the icon is transparent."""
    if not inside_rounded(x, y, 2, 8, 62, 56, 8):
        return None
    for hole_x in range(8, 58, 12):
        if hole_x <= x < hole_x + 6 and (12 <= y < 17 or 47 <= y < 52):
            return HOLES
    if inside_play(x, y):
        return PLAY
    return FRAME


def image(size, samples=4):
    """One BMP image of the icon: header, bottom-up BGRA rows and an empty AND mask."""
    rows = []
    for row in range(size):
        pixels = bytearray()
        for column in range(size):
            b = g = r = covered = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (column + (sx + 0.5) / samples) * 64 / size
                    y = (row + (sy + 0.5) / samples) * 64 / size
                    colour = colour_at(x, y)
                    if colour:
                        b, g, r, covered = b + colour[0], g + colour[1], r + colour[2], covered + 1
            if covered:
                pixels += bytes((b // covered, g // covered, r // covered, 255 * covered // samples ** 2))
            else:
                pixels += bytes(4)
        rows.append(bytes(pixels))
    mask_row = bytes(((size + 31) // 32) * 4)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b''.join(reversed(rows)) + mask_row * size


def main(path):
    sizes = (16, 32, 48)
    images = [image(size) for size in sizes]
    directory = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        directory += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, 'wb') as out:
        out.write(directory + b''.join(images))


if __name__ == '__main__':
    main(sys.argv[1])
