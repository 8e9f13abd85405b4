#!/usr/bin/env python3
"""The synthetic screen itself. Usage: smooth_source_frame.py WIDTH HEIGHT OUT.bgra"""

import sys

import numpy as np

from smooth_source import smooth_source, write_bgra

w, h = int(sys.argv[1]), int(sys.argv[2])
X, Y = np.meshgrid(np.arange(w) + 0.5, np.arange(h) + 0.5)
write_bgra(sys.argv[3], smooth_source(X, Y, w, h))
