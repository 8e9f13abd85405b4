#!/usr/bin/env python3
"""Reference frame of a zoomed screen without background: the view of a zoom of scale s around
a target, the visible rectangle kept inside the frame, scaled to fill the canvas.

Usage: zoom_frame.py WIDTH HEIGHT SCALE TARGET_X TARGET_Y OUT.bgra
Writes WIDTH x HEIGHT raw BGRA."""

import sys

import numpy as np

from smooth_source import smooth_source, write_bgra


def clamp_target(c, s):
    m = 0.5 / s
    if c > 0.5:
        return min(1 - m, c)
    if c < 0.5:
        return m if c <= m else c
    return c


def visible_rect(s, tx, ty, w, h):
    vw, vh = w / s, h / s
    cx, cy = w * tx, h * ty
    cx = min(max(cx, vw / 2), w - vw / 2)
    cy = min(max(cy, vh / 2), h - vh / 2)
    return cx - vw / 2, cy - vh / 2, vw, vh


def main():
    w, h = int(sys.argv[1]), int(sys.argv[2])
    s, tx, ty = float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
    tx, ty = clamp_target(tx, s), clamp_target(ty, s)
    vx, vy, vw, vh = visible_rect(s, tx, ty, w, h)
    X, Y = np.meshgrid(np.arange(w) + 0.5, np.arange(h) + 0.5)
    # Output pixel centre X maps to source vx + X / s.
    frame = smooth_source(vx + X * vw / w, vy + Y * vh / h, w, h)
    write_bgra(sys.argv[6], frame)


if __name__ == "__main__":
    main()
