#!/usr/bin/env python3
"""Reference frame of a framed screen slot over a flat background: the smooth screen stretched
onto the slot (each axis on its own), its corners rounded, a border stroked inside its edge, a
drop shadow under it, and the whole slot at an opacity.

Usage: framed_slot.py W H SW SH X Y SLOT_W SLOT_H RADIUS BORDER_W BORDER_A
                      SHADOW_DX SHADOW_DY SHADOW_BLUR SHADOW_OPACITY SHADOW_SCALE OPACITY OUT.bgra

Background: B 40, G 60, R 90. Border colour: white at BORDER_A. Shadow colour: black, its alpha
the shadow opacity times the slot opacity. The screen is smooth_source at SW x SH.

Shapes are signed distances sampled 4 x 4 per pixel (exact area coverage within 1/16):
- the slot mask: the rounded rectangle (0, 0, w, h) of the corner radius;
- the border: the points within BORDER_W / 2 of the rounded rectangle (BORDER_W / 2, BORDER_W / 2,
  w - BORDER_W, h - BORDER_W) whose corner is max(radius - BORDER_W / 2, 0), so the stroke lies
  wholly inside the slot;
- the shadow: the slot mask scaled about its centre, blurred by a true Gaussian of standard
  deviation SHADOW_BLUR, kept within max(8, 4 x blur) pixels of the slot's rectangle, moved by
  the offset."""

import math
import sys

import numpy as np

from smooth_source import smooth_source, write_bgra

SUB = 4


def rounded_box_distance(px, py, cx, cy, half_w, half_h, radius):
    """Signed distance to a rounded rectangle centred at (cx, cy); negative inside."""
    radius = max(0.0, min(radius, half_w, half_h))
    qx = np.abs(px - cx) - (half_w - radius)
    qy = np.abs(py - cy) - (half_h - radius)
    outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    inside = np.minimum(np.maximum(qx, qy), 0)
    return outside + inside - radius


def coverage(w, h, inside_of):
    """Mean over SUB x SUB samples of each pixel of a (w x h) grid of the predicate."""
    X, Y = np.meshgrid(np.arange(w, dtype=float), np.arange(h, dtype=float))
    total = np.zeros((h, w))
    for oy in (np.arange(SUB) + 0.5) / SUB:
        for ox in (np.arange(SUB) + 0.5) / SUB:
            total += inside_of(X + ox, Y + oy)
    return total / (SUB * SUB)


def gaussian_blur(a, sigma):
    reach = int(math.ceil(4 * sigma))
    taps = np.arange(-reach, reach + 1, dtype=float)
    kernel = np.exp(-(taps ** 2) / (2 * sigma * sigma))
    kernel /= kernel.sum()
    padded = np.pad(a, reach)
    rows = np.apply_along_axis(lambda r: np.convolve(r, kernel, mode="valid"), 1, padded)
    return np.apply_along_axis(lambda c: np.convolve(c, kernel, mode="valid"), 0, rows)


def main():
    W, H, SW, SH = (int(v) for v in sys.argv[1:5])
    x, y, w, h, radius, lw, border_a, dx, dy, blur, shadow_opacity, shadow_scale, opacity = (
        float(v) for v in sys.argv[5:18])
    out = sys.argv[18]
    iw, ih = int(round(w)), int(round(h))

    frame = np.zeros((H, W, 4))
    frame[...] = (40, 60, 90, 255)

    # The shadow, on a grid covering the slot grown by its margin.
    margin = int(math.ceil(max(8.0, 4 * blur)))
    gw, gh = iw + 2 * margin, ih + 2 * margin
    s = shadow_scale
    shadow = coverage(gw, gh, lambda px, py: rounded_box_distance(
        px, py, margin + w / 2, margin + h / 2, s * w / 2, s * h / 2, s * radius) <= 0)
    if blur > 0.01:
        shadow = gaussian_blur(shadow, blur)
    alpha = shadow_opacity * opacity * shadow
    ox, oy = int(round(x + dx)) - margin, int(round(y + dy)) - margin
    for j in range(gh):
        for i in range(gw):
            fx, fy = ox + i, oy + j
            if 0 <= fx < W and 0 <= fy < H:
                frame[fy, fx, :] *= 1 - alpha[j, i]

    # The slot's content: the stretched screen, masked, with the border over it.
    X, Y = np.meshgrid(np.arange(iw, dtype=float) + 0.5, np.arange(ih, dtype=float) + 0.5)
    content = smooth_source(X * SW / w, Y * SH / h, SW, SH)
    mask = coverage(iw, ih, lambda px, py: rounded_box_distance(px, py, w / 2, h / 2, w / 2, h / 2, radius) <= 0)
    content *= mask[..., None]
    if lw > 0.05:
        inner = max(radius - lw / 2, 0)
        stroke = coverage(iw, ih, lambda px, py: np.abs(rounded_box_distance(
            px, py, w / 2, h / 2, (w - lw) / 2, (h - lw) / 2, inner)) <= lw / 2)
        a = border_a * stroke
        content = content * (1 - a[..., None]) + np.stack([a * 255, a * 255, a * 255, a * 255], axis=-1)
    content *= opacity
    sx, sy = int(round(x)), int(round(y))
    region = frame[sy:sy + ih, sx:sx + iw, :]
    region[...] = content + region * (1 - content[..., 3:4] / 255)
    write_bgra(out, frame)


if __name__ == "__main__":
    main()
