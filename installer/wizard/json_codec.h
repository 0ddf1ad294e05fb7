// The one JSON codec for every record of the wizard state.
//
// A record declares its fields once, as a static constexpr JsonFields() that returns
// a tuple of Field(key, &Record::member, flags). From that list the generic encoder
// writes the keys in declaration order and the generic decoder merges JSON into an
// existing record:
//   - a present key overwrites its field, an absent key keeps it, unknown keys are
//     ignored;
//   - a nested object merges into the existing sub-record by the same rule;
//   - an array replaces the whole list (its elements start from zero values);
//   - an object decoded into a map adds or overwrites the keys it carries;
//   - null empties a list, a map or an optional record and leaves a text, number or
//     boolean (and a non-optional record) unchanged;
//   - a value of the wrong JSON type is skipped, the other keys still apply, and the
//     first such error (in document order) is reported.
// A member that is not declared is never written and never read.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"
#include "wizard/json_text.h"

namespace brenlo::wizard {

// A container that remembers whether it was ever set: an unset empty list or map is
// written as null, one decoded from [] or {} (or marked present) as [] or {}. A
// non-empty one is always written out.
template <class Container>
class Nullable : public Container {
 public:
  using Container::Container;
  Nullable(Container items) : Container(std::move(items)) {}  // NOLINT

  bool IsNull() const { return this->empty() && !present_; }
  void SetNull() {
    this->clear();
    present_ = false;
  }
  // Makes an empty container write as [] or {} rather than null.
  void MarkPresent() { present_ = true; }

 private:
  bool present_ = false;
};

template <class T>
using List = Nullable<std::vector<T>>;

// Text-keyed; keys are written in ascending byte order.
template <class V>
using Map = Nullable<std::map<std::string, V>>;

enum FieldFlag : unsigned {
  kPlainField = 0,
  // Left out of the JSON when the value is the empty text, zero, false, an empty
  // list or map, or an absent optional record.
  kOmitEmpty = 1u << 0,
};

template <class R, class M>
struct FieldDef {
  std::string_view key;
  M R::*member;
  unsigned flags;
};

template <class R, class M>
constexpr FieldDef<R, M> Field(std::string_view key, M R::*member, unsigned flags = kPlainField) {
  return FieldDef<R, M>{key, member, flags};
}

template <class T>
concept JsonRecord = requires { T::JsonFields(); };

namespace codec_detail {

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<Nullable<std::vector<T>>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<Nullable<std::map<std::string, T>>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Collects the first type error and the path that leads to the current value.
class MergeContext {
 public:
  void Enter(std::string_view key) {
    marks_.push_back(path_.size());
    if (!path_.empty()) path_ += '.';
    path_ += key;
  }
  void EnterIndex(size_t index) {
    marks_.push_back(path_.size());
    path_ += '[' + std::to_string(index) + ']';
  }
  void Leave() {
    path_.resize(marks_.back());
    marks_.pop_back();
  }
  void Mismatch(const Json& got, std::string_view want) {
    ++mismatches_;
    if (!first_error_.empty()) return;
    first_error_ = "json: cannot decode " + std::string(TypeName(got)) + " into " +
                   std::string(want) + (path_.empty() ? "" : " field \"" + path_ + "\"");
  }
  size_t mismatches() const { return mismatches_; }
  Status Outcome() const { return first_error_.empty() ? Status::Ok() : Status(Error{first_error_}); }

 private:
  static std::string_view TypeName(const Json& j) {
    if (j.is_string()) return "string";
    if (j.is_boolean()) return "bool";
    if (j.is_number()) return "number";
    if (j.is_array()) return "array";
    if (j.is_object()) return "object";
    return "null";
  }

  std::string path_;
  std::vector<size_t> marks_;
  std::string first_error_;
  size_t mismatches_ = 0;
};

template <class T>
void Merge(const Json& j, T& target, MergeContext& ctx);

template <class T>
Json Encode(const T& value);

template <class T>
bool IsEmptyValue(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (std::is_integral_v<T>) {
    return value == 0;
  } else if constexpr (IsList<T>::value || IsMap<T>::value) {
    return value.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else {
    return false;  // a record is never empty
  }
}

template <JsonRecord R>
Json EncodeRecord(const R& record) {
  Json object = Json::object();
  std::apply(
      [&](const auto&... field) {
        auto add = [&](const auto& f) {
          const auto& value = record.*(f.member);
          if ((f.flags & kOmitEmpty) && IsEmptyValue(value)) return;
          object[std::string(f.key)] = Encode(value);
        };
        (add(field), ...);
      },
      R::JsonFields());
  return object;
}

template <class T>
Json Encode(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
    return Json(value);
  } else if constexpr (std::is_integral_v<T>) {
    return Json(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (IsList<T>::value) {
    if (value.IsNull()) return Json(nullptr);
    Json array = Json::array();
    for (const auto& item : value) array.push_back(Encode(item));
    return array;
  } else if constexpr (IsMap<T>::value) {
    if (value.IsNull()) return Json(nullptr);
    Json object = Json::object();
    for (const auto& [key, item] : value) object[key] = Encode(item);
    return object;
  } else if constexpr (IsOptional<T>::value) {
    return value ? Encode(*value) : Json(nullptr);
  } else {
    static_assert(JsonRecord<T>, "type has no JSON encoding");
    return EncodeRecord(value);
  }
}

template <JsonRecord R>
void MergeRecord(const Json& j, R& record, MergeContext& ctx) {
  if (j.is_null()) return;
  if (!j.is_object()) return ctx.Mismatch(j, "object");
  constexpr auto fields = R::JsonFields();
  for (const auto& item : j.items()) {
    // Plain references rather than a structured binding: clang before 16 (the fuzz
    // build's compiler) cannot capture a structured binding in a lambda.
    const std::string& key = item.key();
    const Json& value = item.value();
    std::apply(
        [&](const auto&... field) {
          auto try_field = [&](const auto& f) {
            if (f.key != key) return false;
            ctx.Enter(key);
            Merge(value, record.*(f.member), ctx);
            ctx.Leave();
            return true;
          };
          (try_field(field) || ...);
        },
        fields);
  }
}

template <class T>
void Merge(const Json& j, T& target, MergeContext& ctx) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (j.is_string()) target = j.get<std::string>();
    else if (!j.is_null()) ctx.Mismatch(j, "text");
  } else if constexpr (std::is_same_v<T, bool>) {
    if (j.is_boolean()) target = j.get<bool>();
    else if (!j.is_null()) ctx.Mismatch(j, "boolean");
  } else if constexpr (std::is_integral_v<T>) {
    if (j.is_number_integer() && !j.is_number_unsigned()) {
      target = static_cast<T>(j.get<std::int64_t>());
    } else if (j.is_number_unsigned() &&
               j.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      target = static_cast<T>(j.get<std::uint64_t>());
    } else if (!j.is_null()) {
      ctx.Mismatch(j, "integer");
    }
  } else if constexpr (std::is_same_v<T, Json>) {
    target = j;
  } else if constexpr (IsList<T>::value) {
    if (j.is_null()) return target.SetNull();
    if (!j.is_array()) return ctx.Mismatch(j, "list");
    T fresh;
    fresh.MarkPresent();
    fresh.resize(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      ctx.EnterIndex(i);
      Merge(j[i], fresh[i], ctx);
      ctx.Leave();
    }
    target = std::move(fresh);
  } else if constexpr (IsMap<T>::value) {
    if (j.is_null()) return target.SetNull();
    if (!j.is_object()) return ctx.Mismatch(j, "map");
    target.MarkPresent();
    for (const auto& [key, value] : j.items()) {
      typename T::mapped_type item{};
      const size_t errors_before = ctx.mismatches();
      ctx.Enter(key);
      Merge(value, item, ctx);
      ctx.Leave();
      // A value of the wrong type is skipped rather than stored as a zero value.
      if (ctx.mismatches() == errors_before) target[key] = std::move(item);
    }
  } else if constexpr (IsOptional<T>::value) {
    if (j.is_null()) return target.reset();
    if (!j.is_object()) return ctx.Mismatch(j, "object");
    if (!target) target.emplace();
    Merge(j, *target, ctx);
  } else {
    static_assert(JsonRecord<T>, "type has no JSON decoding");
    MergeRecord(j, target, ctx);
  }
}

}  // namespace codec_detail

// The JSON value of a record (or of any codec type).
template <class T>
Json ToJson(const T& value) {
  return codec_detail::Encode(value);
}

// The JSON text of a record. Never throws.
template <class T>
std::string EncodeJson(const T& value, DumpOptions options = {}) {
  return DumpJson(ToJson(value), options);
}

// Merges a JSON value into an existing record (see the rules at the top).
template <class T>
Status MergeJson(const Json& json, T& target) {
  codec_detail::MergeContext ctx;
  codec_detail::Merge(json, target, ctx);
  return ctx.Outcome();
}

// Parses text and merges it into an existing record; a syntax error changes nothing.
template <class T>
Status DecodeJson(std::string_view text, T& target) {
  Result<Json> parsed = ParseJson(text);
  if (!parsed) return parsed.AsError();
  return MergeJson(*parsed, target);
}

}  // namespace brenlo::wizard
