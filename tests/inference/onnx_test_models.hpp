#pragma once
// Writes tiny ONNX models for the engine and pipeline tests, so that each
// test case can choose exactly what a model answers. The bytes are an ONNX
// ModelProto (IR version 8, opset 17) encoded by hand in the protobuf wire
// format; onnx.checker accepts them (see clinical_engine_test).

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace cortexa::test {

namespace onnx_wire {

inline void varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
inline void tag(std::string& out, int field, int wire_type) {
  varint(out, static_cast<std::uint64_t>(field) << 3 | static_cast<std::uint64_t>(wire_type));
}
inline void field_varint(std::string& out, int field, std::uint64_t v) {
  tag(out, field, 0);
  varint(out, v);
}
inline void field_bytes(std::string& out, int field, const std::string& bytes) {
  tag(out, field, 2);
  varint(out, bytes.size());
  out += bytes;
}

// TensorProto: dims (1), data_type (2), name (8), raw_data (9, little-endian).
inline std::string tensor(const std::string& name, int data_type, const std::vector<std::int64_t>& dims,
                          const void* data, std::size_t byte_count) {
  std::string t;
  for (std::int64_t d : dims) field_varint(t, 1, static_cast<std::uint64_t>(d));
  field_varint(t, 2, static_cast<std::uint64_t>(data_type));
  field_bytes(t, 8, name);
  field_bytes(t, 9, std::string(static_cast<const char*>(data), byte_count));
  return t;
}

// A Constant node (NodeProto: output 2, op_type 4, attribute 5) holding `t`
// (AttributeProto: name 1, t 5, type 20 = TENSOR).
inline std::string constant_node(const std::string& output, const std::string& t) {
  std::string attribute;
  field_bytes(attribute, 1, "value");
  field_bytes(attribute, 5, t);
  field_varint(attribute, 20, 4);
  std::string node;
  field_bytes(node, 2, output);
  field_bytes(node, 4, "Constant");
  field_bytes(node, 5, attribute);
  return node;
}

// ValueInfoProto (name 1, type 2) of a tensor; a dimension is a fixed size
// (dim_value 1), or symbolic (dim_param 2) when negative.
inline std::string value_info(const std::string& name, int elem_type, const std::vector<std::int64_t>& dims) {
  std::string shape;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    std::string dim;
    if (dims[i] >= 0) {
      field_varint(dim, 1, static_cast<std::uint64_t>(dims[i]));
    } else {
      std::string param = "d";  // appended, not "d" + ..., which trips a GCC 12 false -Wrestrict
      param += std::to_string(i);
      field_bytes(dim, 2, param);
    }
    field_bytes(shape, 1, dim);
  }
  std::string tensor_type;
  field_varint(tensor_type, 1, static_cast<std::uint64_t>(elem_type));
  field_bytes(tensor_type, 2, shape);
  std::string type;
  field_bytes(type, 1, tensor_type);
  std::string info;
  field_bytes(info, 1, name);
  field_bytes(info, 2, type);
  return info;
}

}  // namespace onnx_wire

// A classifier that ignores its float input "input" (any 2D shape) and
// returns `label` as int64 [1] and `probabilities` as float [1, n].
inline std::string constant_classifier(std::int64_t label, std::span<const float> probabilities) {
  using namespace onnx_wire;
  constexpr int kFloat = 1, kInt64 = 7;
  const std::int64_t n = static_cast<std::int64_t>(probabilities.size());
  std::string graph;
  field_bytes(graph, 1, constant_node("label", tensor("label_value", kInt64, {1}, &label, sizeof label)));
  field_bytes(graph, 1, constant_node("probabilities", tensor("prob_value", kFloat, {1, n}, probabilities.data(),
                                                                probabilities.size() * sizeof(float))));
  field_bytes(graph, 2, "constant_classifier");
  field_bytes(graph, 11, value_info("input", kFloat, {-1, -1}));
  field_bytes(graph, 12, value_info("label", kInt64, {1}));
  field_bytes(graph, 12, value_info("probabilities", kFloat, {1, n}));
  std::string opset;
  field_varint(opset, 2, 17);
  std::string model;
  field_varint(model, 1, 8);  // IR version
  field_bytes(model, 2, "cortexa-tests");
  field_bytes(model, 7, graph);
  field_bytes(model, 8, opset);
  return model;
}

}  // namespace cortexa::test
