#!/usr/bin/env python3
"""Reference frame of the recorded camera bubble over a plain screen: a 4:3 bubble of radius R
centred at (CX, CY), shrunk by 1 - weight x shrink toward its bottom corner on its own side,
filled (aspect fill, centre crop) by a camera picture whose left half is one colour and right
half another, mirrored when asked, with rounded corners of radius CORNER x shrink factor.

Usage: camera_bubble.py W H CX CY R CORNER WEIGHT SHRINK MIRRORED OUT.bgra
The screen is mid grey; camera left half red, right half green. Corners are drawn with exact
area coverage (4 x 4 supersampling)."""

import sys

import numpy as np

from smooth_source import write_bgra


def main():
    W, H = int(sys.argv[1]), int(sys.argv[2])
    cx, cy, r, corner, weight, shrink = map(float, sys.argv[3:9])
    mirrored = sys.argv[9] == "1"
    out = sys.argv[10]
    x, y, w, h = cx - r, cy - 0.75 * r, 2 * r, 1.5 * r
    s = 1 - weight * shrink
    if abs(s - 1) > 0.0001:
        bottom = y + h
        left = cx <= W / 2
        nw, nh = w * s, h * s
        x = x if left else x + w - nw
        y = bottom - nh
        w, h = nw, nh
    radius = min(corner * s, w / 2, h / 2)
    frame = np.zeros((H, W, 4))
    frame[..., :3] = 128
    frame[..., 3] = 255
    n = 4
    offs = (np.arange(n) + 0.5) / n
    cover = np.zeros((H, W))
    left_share = np.zeros((H, W))
    X, Y = np.meshgrid(np.arange(W), np.arange(H))
    for oy in offs:
        for ox in offs:
            px, py = X + ox, Y + oy
            inside = (px >= x) & (px < x + w) & (py >= y) & (py < y + h)
            # Rounded corners: outside the circle of each corner square.
            qx = np.clip(px, x + radius, x + w - radius)
            qy = np.clip(py, y + radius, y + h - radius)
            inside &= (px - qx) ** 2 + (py - qy) ** 2 <= radius ** 2
            cover += inside
            u = (px - x) / w  # position across the bubble; the 4:3 camera fills it exactly
            first_half = u < 0.5
            if mirrored:
                first_half = ~first_half
            left_share += inside & first_half
    cover /= n * n
    left_share /= n * n
    red = 255 * left_share
    green = 255 * (cover - left_share)
    frame[..., 2] = frame[..., 2] * (1 - cover) + red
    frame[..., 1] = frame[..., 1] * (1 - cover) + green
    frame[..., 0] = frame[..., 0] * (1 - cover)
    write_bgra(out, frame)


if __name__ == "__main__":
    main()
