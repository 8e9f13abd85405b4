"""Checks of the converter that need no model file: padding arithmetic, the reader's bounds
checks, small graphs built operator by operator and validated by ONNX's checker, and the same
kind of graphs run through ONNX Runtime (by the onnx_eval helper that $ORVEL_ONNX_EVAL names)
against tensors worked out by hand."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy as np  # noqa: E402
import onnx  # noqa: E402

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


def one_op(op, options=None, custom=None):
    """The converter's op record for input tensor 0, optional constants 1..n and output last."""
    record = {"op": op, "options": options}
    if custom is not None:
        record["custom"] = custom
    return record


def w_2x2(values):
    return np.array(values, np.float32).reshape(1, 2, 2, 1)


ONES_3x3 = np.ones((1, 3, 3, 1), np.float32)
THIRD = 1.0 / 3.0

# name, input NHWC shape and values, constants by tensor index, the operator (its input/output
# indices filled in below), output NHWC shape, expected values worked out by hand.
NUMERIC_CASES = [
    # 3x3 ones over 1..9, SAME, stride 1: each output is the sum of its neighbourhood.
    ("conv same stride 1", [1, 3, 3, 1], range(1, 10), {1: ONES_3x3, 2: np.zeros(1, np.float32)},
     one_op("CONV_2D", FakeTable({0: t.PADDING_SAME, 1: 1, 2: 1})), [1, 3, 3, 1],
     [12, 21, 16, 27, 45, 33, 24, 39, 28]),
    # Even size, stride 2: the one pad pixel goes after, so the first window starts at row 0.
    ("conv same stride 2 even", [1, 4, 4, 1], range(1, 17), {1: ONES_3x3, 2: np.zeros(1, np.float32)},
     one_op("CONV_2D", FakeTable({0: t.PADDING_SAME, 1: 2, 2: 2})), [1, 2, 2, 1], [54, 45, 72, 54]),
    # Odd size, stride 2: one pad pixel on each side.
    ("conv same stride 2 odd", [1, 3, 3, 1], range(1, 10), {1: ONES_3x3, 2: np.zeros(1, np.float32)},
     one_op("CONV_2D", FakeTable({0: t.PADDING_SAME, 1: 2, 2: 2})), [1, 2, 2, 1], [12, 16, 24, 28]),
    # A 1x2 kernel, stride 1 across and 2 down: catches rows and columns swapped anywhere.
    ("conv valid non-square kernel and strides", [1, 3, 3, 1], range(1, 10),
     {1: np.array([1, 10], np.float32).reshape(1, 1, 2, 1), 2: np.zeros(1, np.float32)},
     one_op("CONV_2D", FakeTable({0: t.PADDING_VALID, 1: 1, 2: 2})), [1, 2, 2, 1], [21, 32, 87, 98]),
    # Two channels in and out with a bias and a fused ReLU that clips the second output.
    ("conv channels, bias, fused relu", [1, 1, 1, 2], [1, 2],
     {1: np.array([[1, 10], [100, 1000]], np.float32).reshape(2, 1, 1, 2), 2: np.array([0.5, -3000], np.float32)},
     one_op("CONV_2D", FakeTable({0: t.PADDING_VALID, 1: 1, 2: 1, 3: t.ACT_RELU})), [1, 1, 1, 2], [21.5, 0]),
    ("conv fused relu6", [1, 1, 1, 1], [2],
     {1: np.array([5], np.float32).reshape(1, 1, 1, 1), 2: np.zeros(1, np.float32)},
     one_op("CONV_2D", FakeTable({0: t.PADDING_VALID, 1: 1, 2: 1, 3: t.ACT_RELU6})), [1, 1, 1, 1], [6]),
    # Each channel has its own kernel: ones for the first, twos for the second.
    ("depthwise per channel", [1, 2, 2, 2], [1, 10, 2, 20, 3, 30, 4, 40],
     {1: np.array([1, 2] * 4, np.float32).reshape(1, 2, 2, 2), 2: np.array([0, 1], np.float32)},
     one_op("DEPTHWISE_CONV_2D", FakeTable({0: t.PADDING_VALID, 1: 1, 2: 1, 3: 1})), [1, 1, 1, 2], [10, 201]),
    # A per-channel vector and a constant that varies along the width broadcast as in NHWC.
    ("mul by a channel vector", [1, 1, 2, 3], [1, 2, 3, 4, 5, 6], {1: np.array([1, 10, 100], np.float32)},
     one_op("MUL", FakeTable({})), [1, 1, 2, 3], [1, 20, 300, 4, 50, 600]),
    ("add a constant varying along the width", [1, 1, 2, 3], [1, 2, 3, 4, 5, 6],
     {1: np.array([100, 200], np.float32).reshape(1, 1, 2, 1)},
     one_op("ADD", FakeTable({})), [1, 1, 2, 3], [101, 102, 103, 204, 205, 206]),
    ("add a scalar with fused relu", [1, 1, 1, 3], [-5, 0, 5], {1: np.array([1], np.float32)},
     one_op("ADD", FakeTable({0: t.ACT_RELU})), [1, 1, 1, 3], [0, 1, 6]),
    # Width 2 -> 4 over [0, 4]; the source coordinate of output x is, by mode:
    # asymmetric x/2, half-pixel (x+0.5)/2-0.5 clamped, align-corners x/3.
    ("resize asymmetric", [1, 1, 2, 1], [0, 4], {1: np.array([1, 4], np.int32)},
     one_op("RESIZE_BILINEAR", FakeTable({})), [1, 1, 4, 1], [0, 2, 4, 4]),
    ("resize half pixel", [1, 1, 2, 1], [0, 4], {1: np.array([1, 4], np.int32)},
     one_op("RESIZE_BILINEAR", FakeTable({3: 1})), [1, 1, 4, 1], [0, 1, 3, 4]),
    ("resize align corners", [1, 1, 2, 1], [0, 4], {1: np.array([1, 4], np.int32)},
     one_op("RESIZE_BILINEAR", FakeTable({2: 1})), [1, 1, 4, 1], [0, 4 * THIRD, 8 * THIRD, 4]),
    # Stride 2, 2x2 kernel: every input pixel stamps its own scaled copy of the kernel.
    ("transposed conv stride 2", [1, 2, 2, 1], [1, 2, 3, 4],
     {1: w_2x2([1, 10, 100, 1000]), 2: np.zeros(1, np.float32)},
     one_op("CUSTOM:Convolution2DTransposeBias", custom=struct.pack("<iii", 2, 2, 2)), [1, 4, 4, 1],
     [1, 10, 2, 20, 100, 1000, 200, 2000, 3, 30, 4, 40, 300, 3000, 400, 4000]),
    # Two channels each way, a 1x2 kernel with stride 2 across only: weights O H W I.
    ("transposed conv channels", [1, 1, 1, 2], [1, 2],
     {1: np.array([[1, 10, 100, 1000], [2, 20, 200, 2000]], np.float32).reshape(2, 1, 2, 2),
      2: np.array([0.5, -0.5], np.float32)},
     one_op("CUSTOM:Convolution2DTransposeBias", custom=struct.pack("<iii", 2, 2, 1)), [1, 1, 2, 2],
     [21.5, 41.5, 2100.5, 4199.5]),
    # x * relu6(x + 3) / 6, with the corners at -3, 0 and 3.
    ("hard swish", [1, 1, 1, 7], [-4, -3, -1, 0, 1, 3, 4], {},
     one_op("HARD_SWISH"), [1, 1, 1, 7], [0, 0, -THIRD, 0, 2 * THIRD, 3, 4]),
    ("logistic", [1, 1, 1, 3], [0, 50, -50], {}, one_op("LOGISTIC"), [1, 1, 1, 3], [0.5, 1, 0]),
    # 2x2 windows, stride 2, SAME on 3x3: padding after, and padded cells not counted.
    ("average pool same", [1, 3, 3, 1], range(1, 10), {},
     one_op("AVERAGE_POOL_2D", FakeTable({0: t.PADDING_SAME, 1: 2, 2: 2, 3: 2, 4: 2})), [1, 2, 2, 1],
     [3, 4.5, 7.5, 9]),
    ("mean over height and width", [1, 2, 2, 2], [1, 10, 2, 20, 3, 30, 4, 40], {1: np.array([1, 2], np.int32)},
     one_op("MEAN", FakeTable({0: 1})), [1, 1, 1, 2], [2.5, 25]),
]


def run_model(model, shape, values):
    """Output tensor of a converted graph run through onnx_eval: (shape, values)."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "op.onnx")
        onnx.save(model, path)
        feed = "input %d %s %s\n" % (len(shape), " ".join(map(str, shape)), " ".join(repr(float(v)) for v in values))
        done = subprocess.run([os.environ["ORVEL_ONNX_EVAL"], path], input=feed, capture_output=True, text=True,
                              timeout=60)
    if done.returncode != 0:
        raise AssertionError("onnx_eval failed: " + done.stderr.strip())
    fields = done.stdout.split()
    if not fields or fields[0] != "output":
        raise AssertionError("unexpected onnx_eval output: " + done.stdout[:200])
    rank = int(fields[1])
    return [int(d) for d in fields[2:2 + rank]], [float(v) for v in fields[2 + rank:]]


@unittest.skipUnless(os.environ.get("ORVEL_ONNX_EVAL"), "ORVEL_ONNX_EVAL names no onnx_eval helper")
class OperatorsThroughTheRuntime(unittest.TestCase):
    def test_hand_computed_table(self):
        for name, in_shape, values, consts, op, out_shape, expected in NUMERIC_CASES:
            with self.subTest(name):
                tensors = [in_shape] + [list(consts[k].shape) for k in sorted(consts)] + [out_shape]
                out = len(tensors) - 1
                op = dict(op, inputs=[0] + sorted(consts), outputs=[out])
                model = FakeModel(tensors, consts)
                model.inputs, model.outputs, model.operators = [0], [out], [op]
                shape, got = run_model(t.Converter(model).convert(), in_shape, list(values))
                self.assertEqual(shape, out_shape)
                np.testing.assert_allclose(got, expected, rtol=1e-5, atol=1e-5)

    def test_runtime_rejects_a_feed_of_the_wrong_shape(self):
        # The helper must fail loudly, or a broken feed would pass as "all zeros".
        name, in_shape, values, consts, op, out_shape, expected = NUMERIC_CASES[-3]  # logistic
        model = FakeModel([in_shape, out_shape], {})
        model.inputs, model.outputs, model.operators = [0], [1], [dict(op, inputs=[0], outputs=[1])]
        with self.assertRaises(AssertionError):
            run_model(t.Converter(model).convert(), [1, 1, 1, 2], [0, 0])


if __name__ == "__main__":
    unittest.main()
