// A value during rendering: a JSON value (borrowed from the data or owned), possibly
// marked as the output of an encoder, which is the only kind of text that may be
// inserted into the script.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "wizard/json_text.h"

namespace brenlo::install::template_detail {

using wizard::Json;

class Value {
 public:
  Value() = default;
  static Value Borrow(const Json& json) {
    Value v;
    v.ref_ = &json;
    return v;
  }
  static Value Own(Json json) {
    Value v;
    v.owned_ = std::move(json);
    return v;
  }
  // Text produced by an encoder (or a function whose output is safe everywhere);
  // `encoder` names it for placement checks.
  static Value Encoded(std::string text, std::string_view encoder) {
    Value v = Own(Json(std::move(text)));
    v.encoder_ = encoder;
    return v;
  }

  const Json& json() const { return ref_ ? *ref_ : owned_; }
  bool borrowed() const { return ref_ != nullptr; }
  std::string_view encoder() const { return encoder_; }

 private:
  const Json* ref_ = nullptr;
  Json owned_;
  std::string_view encoder_;
};

// "text", "integer", "list", ... for error messages.
inline const char* KindName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "text";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer";
    case Json::value_t::number_float: return "number";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "map";
    default: return "binary";
  }
}

// The text of a scalar: a text as it is, numbers in decimal, booleans as true/false.
// Null, lists and maps are errors.
inline Result<std::string> ScalarText(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_boolean()) return std::string(j.get<bool>() ? "true" : "false");
  if (j.is_number()) return j.dump();
  return Error{std::string("expected a text, number or boolean, got ") + KindName(j)};
}

}  // namespace brenlo::install::template_detail

namespace brenlo::install::template_detail {

// Truth of a condition: a non-empty text, a non-zero number, true, a non-empty list
// or map. Null is false.
inline bool Truth(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean: return j.get<bool>();
    case Json::value_t::string: return !j.get_ref<const std::string&>().empty();
    case Json::value_t::number_integer: return j.get<int64_t>() != 0;
    case Json::value_t::number_unsigned: return j.get<uint64_t>() != 0;
    case Json::value_t::number_float: return j.get<double>() != 0.0;
    case Json::value_t::array:
    case Json::value_t::object: return !j.empty();
    default: return false;
  }
}

}  // namespace brenlo::install::template_detail
