"""The synthetic screen shared by the reference frames: smooth in x and y, so that any resampler
that is right gives nearly the same values, and every frame can be computed from the formula
instead of from pixels."""

import numpy as np


def smooth_source(x, y, width, height):
    """BGRA channels (float, 0-255) of the source at continuous pixel coordinates x, y (pixel
    centres at .5), opaque."""
    u = x / width
    v = y / height
    r = 128 + 100 * np.sin(2 * np.pi * (1.5 * u + 0.25 * v))
    g = 128 + 100 * np.cos(2 * np.pi * (0.5 * u - 1.25 * v))
    b = 40 + 170 * u * (1 - 0.5 * v)
    a = np.full_like(r, 255.0)
    return np.stack([b, g, r, a], axis=-1)


def write_bgra(path, pixels):
    np.clip(np.rint(pixels), 0, 255).astype(np.uint8).tofile(path)
