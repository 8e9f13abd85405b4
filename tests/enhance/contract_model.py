#!/usr/bin/env python3
"""Writes a stand-in for the chunked noise-suppression network: it keeps the contract's seven
inputs and five outputs, answers the spectrum of rows 6...205 unchanged with a local SNR of 0 dB
(so the engine takes the network's spectrum), and adds 1 to every recurrent state.

Usage: contract_model.py OUTPUT.onnx [--half]   (--half: "spec_e" and "lsnr" as 16-bit floats)
"""
import sys

from onnx import TensorProto, checker, helper, save


def tensor(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, shape)


def const(name, values, dtype=TensorProto.INT64):
    return helper.make_tensor(name, dtype, [len(values)], values)


inputs = [
    tensor("spec", [1, 1, 208, 481, 2]),
    tensor("feat_erb", [1, 1, 208, 32]),
    tensor("feat_spec", [1, 1, 208, 96, 2]),
    tensor("valid", [1, 1, 208, 1]),
    tensor("h_enc", [1, 1, 256]),
    tensor("h_erb", [2, 1, 256]),
    tensor("h_df", [2, 1, 256]),
]
half = "--half" in sys.argv[2:]
answer = TensorProto.FLOAT16 if half else TensorProto.FLOAT
outputs = [
    helper.make_tensor_value_info("spec_e", answer, [1, 1, 200, 481, 2]),
    helper.make_tensor_value_info("lsnr", answer, [1, 1, 200, 1]),
    tensor("h_enc_out", [1, 1, 256]),
    tensor("h_erb_out", [2, 1, 256]),
    tensor("h_df_out", [2, 1, 256]),
]
initializers = [
    const("starts", [6]),
    const("ends", [206]),
    const("axes", [2]),
    helper.make_tensor("zero", TensorProto.FLOAT, [1], [0.0]),
    helper.make_tensor("one", TensorProto.FLOAT, [1], [1.0]),
]
nodes = [
    helper.make_node("Slice", ["spec", "starts", "ends", "axes"], ["spec_rows"]),
    helper.make_node("Cast", ["spec_rows"], ["spec_e"], to=answer),
    helper.make_node("Slice", ["valid", "starts", "ends", "axes"], ["valid_rows"]),
    helper.make_node("Mul", ["valid_rows", "zero"], ["lsnr_rows"]),
    helper.make_node("Cast", ["lsnr_rows"], ["lsnr"], to=answer),
    helper.make_node("Add", ["h_enc", "one"], ["h_enc_out"]),
    helper.make_node("Add", ["h_erb", "one"], ["h_erb_out"]),
    helper.make_node("Add", ["h_df", "one"], ["h_df_out"]),
    # The features reach the graph so that the inputs are used.
    helper.make_node("ReduceSum", ["feat_erb"], ["erb_sum"], keepdims=0),
    helper.make_node("ReduceSum", ["feat_spec"], ["spec_sum"], keepdims=0),
]
graph = helper.make_graph(nodes, "chunk_contract", inputs, outputs, initializers)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 8
checker.check_model(model)
save(model, sys.argv[1])
