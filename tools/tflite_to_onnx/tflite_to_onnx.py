#!/usr/bin/python3
"""Converts a TensorFlow Lite model of the person segmentation kind to ONNX.

    tools/tflite_to_onnx/tflite_to_onnx.py MODEL.tflite OUT.onnx

Reads the model's flatbuffer with its own bounds-checked reader (no TensorFlow needed) and
writes an ONNX graph with Debian's python3-onnx. Operators understood: conv, depthwise conv, add,
mul, hard-swish, relu, average pool, mean, logistic, bilinear resize, fp16 dequantize and the
custom transposed conv with bias. The graph keeps the model's NHWC input and output; inside it
runs NCHW, as ONNX operators expect. Anything else stops the conversion with an error.
"""

import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


class FormatError(Exception):
    pass


# MARK: flatbuffer reading

class Table:
    """One flatbuffer table; every read is checked against the buffer's bounds."""

    def __init__(self, buf, pos):
        self.buf = buf
        self.pos = pos
        self._check(pos, 4)
        vt = pos - struct.unpack_from("<i", buf, pos)[0]
        self._check(vt, 4)
        self.vt = vt
        self.vt_len, self.obj_len = struct.unpack_from("<HH", buf, vt)
        self._check(vt, self.vt_len)

    def _check(self, pos, size):
        if pos < 0 or size < 0 or pos + size > len(self.buf):
            raise FormatError("read outside the model file at %d+%d" % (pos, size))

    def _field(self, index):
        off = 4 + 2 * index
        if off + 2 > self.vt_len:
            return None
        rel = struct.unpack_from("<H", self.buf, self.vt + off)[0]
        return None if rel == 0 else self.pos + rel

    def scalar(self, index, fmt, default=0):
        p = self._field(index)
        if p is None:
            return default
        self._check(p, struct.calcsize(fmt))
        return struct.unpack_from("<" + fmt, self.buf, p)[0]

    def _indirect(self, index):
        p = self._field(index)
        if p is None:
            return None
        self._check(p, 4)
        return p + struct.unpack_from("<I", self.buf, p)[0]

    def table(self, index):
        p = self._indirect(index)
        return None if p is None else Table(self.buf, p)

    def _vector(self, index, elem_size):
        p = self._indirect(index)
        if p is None:
            return None, 0
        self._check(p, 4)
        n = struct.unpack_from("<I", self.buf, p)[0]
        self._check(p + 4, n * elem_size)
        return p + 4, n

    def vector(self, index, fmt):
        start, n = self._vector(index, struct.calcsize(fmt))
        if start is None:
            return []
        return list(struct.unpack_from("<%d%s" % (n, fmt), self.buf, start))

    def bytes(self, index):
        start, n = self._vector(index, 1)
        return b"" if start is None else bytes(self.buf[start:start + n])

    def string(self, index):
        return self.bytes(index).decode("utf-8", "replace")

    def tables(self, index):
        start, n = self._vector(index, 4)
        if start is None:
            return []
        out = []
        for i in range(n):
            p = start + 4 * i
            out.append(Table(self.buf, p + struct.unpack_from("<I", self.buf, p)[0]))
        return out


# TFLite enums used here.
BUILTIN = {0: "ADD", 1: "AVERAGE_POOL_2D", 3: "CONV_2D", 4: "DEPTHWISE_CONV_2D", 6: "DEQUANTIZE",
           14: "LOGISTIC", 18: "MUL", 19: "RELU", 23: "RESIZE_BILINEAR", 32: "CUSTOM", 40: "MEAN",
           117: "HARD_SWISH"}
TENSOR_DTYPES = {0: np.float32, 1: np.float16, 2: np.int32, 3: np.uint8, 4: np.int64}
PADDING_SAME, PADDING_VALID = 0, 1
ACT_NONE, ACT_RELU, ACT_RELU6 = 0, 1, 3


class Model:
    def __init__(self, data):
        if len(data) < 8 or data[4:8] != b"TFL3":
            raise FormatError("not a TensorFlow Lite model")
        root = Table(data, struct.unpack_from("<I", data, 0)[0])
        self.buffers = [b.bytes(0) for b in root.tables(4)]
        self.opcodes = []
        for oc in root.tables(1):
            code = max(oc.scalar(0, "b", 0), oc.scalar(3, "i", 0))
            self.opcodes.append((code, oc.string(1)))
        subgraphs = root.tables(2)
        if len(subgraphs) != 1:
            raise FormatError("expected one subgraph, found %d" % len(subgraphs))
        g = subgraphs[0]
        self.tensors = []
        for t in g.tables(0):
            self.tensors.append({
                "shape": t.vector(0, "i"),
                "type": t.scalar(1, "b", 0),
                "buffer": t.scalar(2, "I", 0),
                "name": t.string(3),
            })
        self.inputs = g.vector(1, "i")
        self.outputs = g.vector(2, "i")
        self.operators = []
        for op in g.tables(3):
            index = op.scalar(0, "I", 0)
            if index >= len(self.opcodes):
                raise FormatError("operator code %d out of range" % index)
            code, custom = self.opcodes[index]
            self.operators.append({
                "op": BUILTIN.get(code, "BUILTIN_%d" % code) if code != 32 else "CUSTOM:" + custom,
                "inputs": op.vector(1, "i"),
                "outputs": op.vector(2, "i"),
                "options": op.table(4),
                "custom": op.bytes(5),
            })
        for t in self.tensors:
            if t["buffer"] >= len(self.buffers):
                raise FormatError("tensor %s names buffer %d of %d" % (t["name"], t["buffer"], len(self.buffers)))

    def constant(self, index):
        t = self.tensors[index]
        data = self.buffers[t["buffer"]]
        if not data:
            return None
        dtype = TENSOR_DTYPES.get(t["type"])
        if dtype is None:
            raise FormatError("tensor %s has unsupported type %d" % (t["name"], t["type"]))
        count = int(np.prod(t["shape"])) if t["shape"] else 1
        if len(data) != count * np.dtype(dtype).itemsize:
            raise FormatError("tensor %s: %d bytes for shape %s" % (t["name"], len(data), t["shape"]))
        return np.frombuffer(data, dtype=dtype).reshape(t["shape"]).copy()


# MARK: conversion

def same_pads(size, kernel, stride, dilation=1):
    """TFLite SAME padding of one axis: (before, after), the odd pixel after."""
    out = (size + stride - 1) // stride
    total = max((out - 1) * stride + (kernel - 1) * dilation + 1 - size, 0)
    return total // 2, total - total // 2


class Converter:
    def __init__(self, model):
        self.m = model
        self.nodes = []
        self.initializers = []
        self.consts = {}
        self.counter = 0

    def name(self, index):
        return "t%d" % index

    def fresh(self, hint):
        self.counter += 1
        return "%s_%d" % (hint, self.counter)

    def const(self, index):
        if index in self.consts:
            return self.consts[index]
        return self.m.constant(index)

    def add_init(self, array, hint):
        n = self.fresh(hint)
        self.initializers.append(numpy_helper.from_array(np.ascontiguousarray(array), n))
        return n

    def operand(self, index):
        """A binary operand: a constant laid out for NCHW broadcasting, or the running tensor."""
        c = self.const(index)
        if c is None:
            return self.name(index)
        c = c.astype(np.float32)
        if c.ndim == 4:
            c = c.transpose(0, 3, 1, 2)
        elif c.ndim == 1 and c.size > 1:
            c = c.reshape(-1, 1, 1)
        return self.add_init(c, "k")

    def emit(self, node, out_name, act):
        """Adds a node whose output is out_name, then its fused activation, in graph order."""
        if act == ACT_NONE:
            self.nodes.append(node)
            return
        pre = self.fresh("pre")
        node.output[0] = pre
        self.nodes.append(node)
        if act == ACT_RELU:
            self.nodes.append(helper.make_node("Relu", [pre], [out_name]))
        elif act == ACT_RELU6:
            lo = self.add_init(np.array(0, np.float32), "lo")
            hi = self.add_init(np.array(6, np.float32), "hi")
            self.nodes.append(helper.make_node("Clip", [pre, lo, hi], [out_name]))
        else:
            raise FormatError("fused activation %d is not supported" % act)

    def shape(self, index):
        return self.m.tensors[index]["shape"]

    def convert(self):
        m = self.m
        # fp16 weights become float constants of the dequantized tensor.
        for op in m.operators:
            if op["op"] == "DEQUANTIZE":
                c = m.constant(op["inputs"][0])
                if c is None:
                    raise FormatError("DEQUANTIZE of a non-constant tensor")
                self.consts[op["outputs"][0]] = c.astype(np.float32)
        for op in m.operators:
            getattr(self, "op_" + op["op"].replace(":", "_").replace(".", "_"), self.unsupported)(op)
        return self.graph()

    def unsupported(self, op):
        raise FormatError("operator %s is not supported" % op["op"])

    def op_DEQUANTIZE(self, op):
        pass  # folded into constants above

    def conv_pads(self, padding, in_shape, kh, kw, sh, sw, dh=1, dw=1):
        if padding == PADDING_VALID:
            return [0, 0, 0, 0]
        top, bottom = same_pads(in_shape[1], kh, sh, dh)
        left, right = same_pads(in_shape[2], kw, sw, dw)
        return [top, left, bottom, right]

    def op_CONV_2D(self, op):
        o = op["options"]
        padding, sw, sh, act = o.scalar(0, "b"), o.scalar(1, "i"), o.scalar(2, "i"), o.scalar(3, "b")
        dw, dh = o.scalar(4, "i", 1), o.scalar(5, "i", 1)
        w = self.const(op["inputs"][1]).astype(np.float32)  # O H W I
        inputs = [self.name(op["inputs"][0]), self.add_init(w.transpose(0, 3, 1, 2), "w")]
        if len(op["inputs"]) > 2 and op["inputs"][2] >= 0:
            inputs.append(self.add_init(self.const(op["inputs"][2]).astype(np.float32), "b"))
        out = self.name(op["outputs"][0])
        self.emit(helper.make_node(
            "Conv", inputs, [out], kernel_shape=[w.shape[1], w.shape[2]], strides=[sh, sw], dilations=[dh, dw],
            pads=self.conv_pads(padding, self.shape(op["inputs"][0]), w.shape[1], w.shape[2], sh, sw, dh, dw)),
            out, act)

    def op_DEPTHWISE_CONV_2D(self, op):
        o = op["options"]
        padding, sw, sh = o.scalar(0, "b"), o.scalar(1, "i"), o.scalar(2, "i")
        act, dw, dh = o.scalar(4, "b"), o.scalar(5, "i", 1), o.scalar(6, "i", 1)
        w = self.const(op["inputs"][1]).astype(np.float32)  # 1 H W C*M
        channels = self.shape(op["inputs"][0])[3]
        inputs = [self.name(op["inputs"][0]), self.add_init(w.transpose(3, 0, 1, 2), "dw")]
        if len(op["inputs"]) > 2 and op["inputs"][2] >= 0:
            inputs.append(self.add_init(self.const(op["inputs"][2]).astype(np.float32), "b"))
        out = self.name(op["outputs"][0])
        self.emit(helper.make_node(
            "Conv", inputs, [out], group=channels, kernel_shape=[w.shape[1], w.shape[2]], strides=[sh, sw],
            dilations=[dh, dw],
            pads=self.conv_pads(padding, self.shape(op["inputs"][0]), w.shape[1], w.shape[2], sh, sw, dh, dw)),
            out, act)

    def binary(self, op, kind):
        act = op["options"].scalar(0, "b") if op["options"] else ACT_NONE
        out = self.name(op["outputs"][0])
        self.emit(helper.make_node(kind, [self.operand(op["inputs"][0]), self.operand(op["inputs"][1])], [out]), out, act)

    def op_ADD(self, op):
        self.binary(op, "Add")

    def op_MUL(self, op):
        self.binary(op, "Mul")

    def op_RELU(self, op):
        self.nodes.append(helper.make_node("Relu", [self.name(op["inputs"][0])], [self.name(op["outputs"][0])]))

    def op_LOGISTIC(self, op):
        self.nodes.append(helper.make_node("Sigmoid", [self.name(op["inputs"][0])], [self.name(op["outputs"][0])]))

    def op_HARD_SWISH(self, op):
        self.nodes.append(helper.make_node("HardSwish", [self.name(op["inputs"][0])], [self.name(op["outputs"][0])]))

    def op_AVERAGE_POOL_2D(self, op):
        o = op["options"]
        padding, sw, sh, fw, fh, act = (o.scalar(0, "b"), o.scalar(1, "i"), o.scalar(2, "i"), o.scalar(3, "i"),
                                        o.scalar(4, "i"), o.scalar(5, "b"))
        out = self.name(op["outputs"][0])
        self.emit(helper.make_node(
            "AveragePool", [self.name(op["inputs"][0])], [out], kernel_shape=[fh, fw], strides=[sh, sw],
            pads=self.conv_pads(padding, self.shape(op["inputs"][0]), fh, fw, sh, sw), count_include_pad=0),
            out, act)

    def op_MEAN(self, op):
        axes = [int(a) for a in self.const(op["inputs"][1]).reshape(-1)]
        keep = op["options"].scalar(0, "b") if op["options"] else 0
        nchw = sorted({1: 2, 2: 3, 3: 1, 0: 0}[a % 4] for a in axes)
        if not keep:
            raise FormatError("MEAN without keep_dims is not supported")
        self.nodes.append(helper.make_node("ReduceMean", [self.name(op["inputs"][0])], [self.name(op["outputs"][0])],
                                           axes=nchw, keepdims=1))

    def op_RESIZE_BILINEAR(self, op):
        o = op["options"]
        align, half = (o.scalar(2, "b"), o.scalar(3, "b")) if o else (0, 0)
        out_shape = self.shape(op["outputs"][0])  # N H W C
        sizes = self.add_init(np.array([out_shape[0], out_shape[3], out_shape[1], out_shape[2]], np.int64), "size")
        mode = "align_corners" if align else ("half_pixel" if half else "asymmetric")
        self.nodes.append(helper.make_node("Resize", [self.name(op["inputs"][0]), "", "", sizes],
                                           [self.name(op["outputs"][0])], mode="linear",
                                           coordinate_transformation_mode=mode))

    def op_CUSTOM_Convolution2DTransposeBias(self, op):
        params = op["custom"]
        if len(params) < 12:
            raise FormatError("transposed conv options are %d bytes" % len(params))
        padding, sw, sh = struct.unpack_from("<iii", params, 0)  # TfLitePadding: 1 same, 2 valid
        w = self.const(op["inputs"][1]).astype(np.float32)  # O H W I
        b = self.const(op["inputs"][2]).astype(np.float32)
        in_shape, out_shape = self.shape(op["inputs"][0]), self.shape(op["outputs"][0])
        kh, kw = w.shape[1], w.shape[2]
        pads = [0, 0, 0, 0]
        if padding == 1:
            th = max((in_shape[1] - 1) * sh + kh - out_shape[1], 0)
            tw = max((in_shape[2] - 1) * sw + kw - out_shape[2], 0)
            pads = [th // 2, tw // 2, th - th // 2, tw - tw // 2]
        self.nodes.append(helper.make_node(
            "ConvTranspose",
            [self.name(op["inputs"][0]), self.add_init(w.transpose(3, 0, 1, 2), "tw"), self.add_init(b, "tb")],
            [self.name(op["outputs"][0])], kernel_shape=[kh, kw], strides=[sh, sw], pads=pads,
            output_shape=[out_shape[1], out_shape[2]]))

    def graph(self):
        m = self.m
        inputs, outputs, pre, post = [], [], [], []
        for i in m.inputs:
            shape = self.shape(i)
            inputs.append(helper.make_tensor_value_info("input", TensorProto.FLOAT, shape))
            pre.append(helper.make_node("Transpose", ["input"], [self.name(i)], perm=[0, 3, 1, 2]))
        for k, i in enumerate(m.outputs):
            shape = self.shape(i)
            name = "output" if k == 0 else "output%d" % k
            outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, shape))
            post.append(helper.make_node("Transpose", [self.name(i)], [name], perm=[0, 2, 3, 1]))
        g = helper.make_graph(pre + self.nodes + post, "segmentation", inputs, outputs, self.initializers)
        model = helper.make_model(g, opset_imports=[helper.make_opsetid("", 14)], producer_name="tflite_to_onnx")
        model.ir_version = 8
        onnx.checker.check_model(model)
        return model


def convert(data):
    return Converter(Model(data)).convert()


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        data = f.read()
    try:
        model = convert(data)
    except (FormatError, struct.error) as e:
        print("tflite_to_onnx: %s" % e, file=sys.stderr)
        return 1
    onnx.save(model, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
