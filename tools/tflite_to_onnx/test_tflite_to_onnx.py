"""Checks of the converter that need no model file: padding arithmetic, the reader's bounds
checks, and small graphs built operator by operator and validated by ONNX's checker."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy as np  # noqa: E402

import tflite_to_onnx as t  # noqa: E402


class SamePadding(unittest.TestCase):
    def test_table(self):
        cases = [
            # size, kernel, stride -> (before, after); the odd pixel goes after
            (256, 3, 1, (1, 1)),
            (256, 3, 2, (0, 1)),
            (255, 3, 2, (1, 1)),
            (256, 2, 2, (0, 0)),
            (5, 4, 1, (1, 2)),
            (7, 5, 2, (2, 2)),
        ]
        for size, kernel, stride, expected in cases:
            self.assertEqual(t.same_pads(size, kernel, stride), expected, (size, kernel, stride))


class Reader(unittest.TestCase):
    def test_refuses_what_is_not_a_model(self):
        for data in [b"", b"\x00" * 7, b"\x08\x00\x00\x00XXXX" + b"\x00" * 16]:
            with self.assertRaises(t.FormatError):
                t.Model(data)

    def test_offsets_outside_the_file_are_errors_not_crashes(self):
        # The root offset points past the end.
        with self.assertRaises(t.FormatError):
            t.Model(struct.pack("<I", 1000) + b"TFL3" + b"\x00" * 8)
        # A table whose vtable offset leaves the buffer.
        buf = bytearray(struct.pack("<I", 8) + b"TFL3" + struct.pack("<i", -4000))
        with self.assertRaises(t.FormatError):
            t.Model(bytes(buf))


class FakeTable:
    """Operator options as the converter reads them: scalars by field index."""

    def __init__(self, values):
        self.values = values

    def scalar(self, index, fmt, default=0):
        return self.values.get(index, default)


class FakeModel:
    def __init__(self, tensors, consts):
        self.tensors = [{"shape": s, "name": "t%d" % i} for i, s in enumerate(tensors)]
        self.consts = consts

    def constant(self, index):
        return self.consts.get(index)


class Operators(unittest.TestCase):
    def converted(self, tensors, consts, ops, inputs, outputs):
        model = FakeModel(tensors, consts)
        model.inputs, model.outputs, model.operators = inputs, outputs, ops
        return t.Converter(model).convert()

    def node(self, model, kind):
        return [n for n in model.graph.node if n.op_type == kind]

    def test_conv_same_stride_two_with_relu(self):
        w = np.arange(8 * 3 * 3 * 4, dtype=np.float32).reshape(8, 3, 3, 4)
        m = self.converted([[1, 16, 15, 4], [8, 3, 3, 4], [8], [1, 8, 8, 8]], {1: w, 2: np.zeros(8, np.float32)},
                           [{"op": "CONV_2D", "inputs": [0, 1, 2], "outputs": [3],
                             "options": FakeTable({0: t.PADDING_SAME, 1: 2, 2: 2, 3: t.ACT_RELU})}], [0], [3])
        conv = self.node(m, "Conv")[0]
        attrs = {a.name: list(a.ints) for a in conv.attribute}
        self.assertEqual(attrs["strides"], [2, 2])
        self.assertEqual(attrs["pads"], [0, 1, 1, 1])  # 16 rows: 0 before, 1 after; 15 columns: 1 and 1
        self.assertEqual(len(self.node(m, "Relu")), 1)
        weights = {i.name: i for i in m.graph.initializer}[conv.input[1]]
        self.assertEqual(list(weights.dims), [8, 4, 3, 3])

    def test_depthwise_groups_by_channel_and_constants_broadcast_in_nchw(self):
        w = np.ones((1, 3, 3, 6), np.float32)
        k = np.arange(6, dtype=np.float32)
        m = self.converted([[1, 8, 8, 6], [1, 3, 3, 6], [1, 8, 8, 6], [6], [1, 8, 8, 6]], {1: w, 3: k},
                           [{"op": "DEPTHWISE_CONV_2D", "inputs": [0, 1, -1], "outputs": [2],
                             "options": FakeTable({0: t.PADDING_VALID, 1: 1, 2: 1})},
                            {"op": "MUL", "inputs": [2, 3], "outputs": [4], "options": FakeTable({})}], [0], [4])
        conv = self.node(m, "Conv")[0]
        self.assertEqual({a.name: a.i for a in conv.attribute if a.name == "group"}["group"], 6)
        mul = self.node(m, "Mul")[0]
        scale = {i.name: i for i in m.graph.initializer}[mul.input[1]]
        self.assertEqual(list(scale.dims), [6, 1, 1])

    def test_resize_flags_choose_the_coordinate_mode(self):
        for flags, mode in [({2: 1}, b"align_corners"), ({3: 1}, b"half_pixel"), ({}, b"asymmetric")]:
            m = self.converted([[1, 4, 4, 2], [2], [1, 8, 8, 2]], {1: np.array([8, 8], np.int32)},
                               [{"op": "RESIZE_BILINEAR", "inputs": [0, 1], "outputs": [2],
                                 "options": FakeTable(flags)}], [0], [2])
            resize = self.node(m, "Resize")[0]
            got = {a.name: a.s for a in resize.attribute}["coordinate_transformation_mode"]
            self.assertEqual(got, mode, flags)

    def test_transposed_conv_and_hard_swish(self):
        w = np.ones((4, 2, 2, 8), np.float32)  # O H W I
        m = self.converted([[1, 8, 8, 8], [4, 2, 2, 8], [4], [1, 16, 16, 4], [1, 16, 16, 4]],
                           {1: w, 2: np.zeros(4, np.float32)},
                           [{"op": "CUSTOM:Convolution2DTransposeBias", "inputs": [0, 1, 2], "outputs": [3],
                             "options": None, "custom": struct.pack("<iii", 1, 2, 2)},
                            {"op": "HARD_SWISH", "inputs": [3], "outputs": [4], "options": None}], [0], [4])
        up = self.node(m, "ConvTranspose")[0]
        self.assertEqual({a.name: list(a.ints) for a in up.attribute}["output_shape"], [16, 16])
        weights = {i.name: i for i in m.graph.initializer}[up.input[1]]
        self.assertEqual(list(weights.dims), [8, 4, 2, 2])
        self.assertEqual(len(self.node(m, "HardSwish")), 1)

    def test_unknown_operators_stop_the_conversion(self):
        with self.assertRaises(t.FormatError):
            self.converted([[1, 2, 2, 1], [1, 2, 2, 1]], {},
                           [{"op": "BUILTIN_99", "inputs": [0], "outputs": [1], "options": None}], [0], [1])


if __name__ == "__main__":
    unittest.main()
