/*
 * Implements the functions a template may call and the table that finds them by name. Each
 * implementation receives already-evaluated arguments, checks their JSON kinds through TextArg or
 * IntegerArg, and returns either an owned value or one marked with an encoder's name through
 * Value::Encoded. The parser checks argument counts against each table entry's min_args and
 * max_args before any call, so the implementations index args[0] and args[1] directly. Every
 * failure is an Error whose message begins with the function's name.
 */
#include "install/template/functions.h"

#include <array>
#include <cstdint>
#include <limits>

#include "common/base64.h"
#include "install/net_text.h"
#include "install/template/encoders.h"
#include "wizard/certificate.h"
#include "wizard/text.h"

namespace brenlo::install::template_detail {
namespace {

using wizard::TrimSpace;

// Gives every message the form "function: why", for example "join: expected a list, got ...".
Error Fail(std::string_view function, std::string_view why) {
  return Error{std::string(function) + ": " + std::string(why)};
}

// Only a JSON string passes, and nothing is converted: a number such as 5 given to b64 is an
// error, not "5".
Result<std::string> TextArg(std::string_view function, const Value& arg) {
  if (!arg.json().is_string()) {
    return Fail(function, std::string("expected a text argument, got ") + KindName(arg.json()));
  }
  return arg.json().get<std::string>();
}

// The JSON library keeps an integer as either signed or unsigned. An unsigned value above
// INT64_MAX, such as 2^63, is refused rather than wrapped to a negative number. A float such as
// 443.0 is refused as well.
Result<int64_t> IntegerArg(std::string_view function, const Value& arg) {
  const Json& j = arg.json();
  if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<int64_t>();
  if (j.is_number_unsigned() && j.get<uint64_t>() <= uint64_t{std::numeric_limits<int64_t>::max()}) {
    return static_cast<int64_t>(j.get<uint64_t>());
  }
  return Fail(function, std::string("expected an integer argument, got ") + KindName(j));
}

// Numbers compare by value whatever their JSON representation.
enum class Order { kLess, kEqual, kGreater };

// With a float on either side, both values compare as double. Otherwise the signs decide first, so
// -1 against an unsigned 2^64-1 gives kLess without converting the negative value to uint64. Two
// negatives compare as int64, and two non-negatives compare as uint64, which keeps their values.
Order CompareNumbers(const Json& a, const Json& b) {
  if (a.is_number_float() || b.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    return x < y ? Order::kLess : (x > y ? Order::kGreater : Order::kEqual);
  }
  const bool a_neg = a.is_number_integer() && !a.is_number_unsigned() && a.get<int64_t>() < 0;
  const bool b_neg = b.is_number_integer() && !b.is_number_unsigned() && b.get<int64_t>() < 0;
  if (a_neg != b_neg) return a_neg ? Order::kLess : Order::kGreater;
  if (a_neg) {
    const int64_t x = a.get<int64_t>(), y = b.get<int64_t>();
    return x < y ? Order::kLess : (x > y ? Order::kGreater : Order::kEqual);
  }
  const uint64_t x = a.get<uint64_t>(), y = b.get<uint64_t>();
  return x < y ? Order::kLess : (x > y ? Order::kGreater : Order::kEqual);
}

// Lists and maps are refused outright. Numbers compare by value, so a signed 2, an unsigned 2 and
// 2.0 are all equal. Any other pair of different kinds, such as "1" and 1, is an error rather than
// false.
Result<bool> Equal(const Json& a, const Json& b) {
  if (a.is_array() || a.is_object() || b.is_array() || b.is_object()) {
    return Fail("eq", "lists and maps cannot be compared");
  }
  if (a.is_number() && b.is_number()) return CompareNumbers(a, b) == Order::kEqual;
  if (a.type() != b.type()) {
    return Fail("eq", std::string("incompatible types for comparison: ") + KindName(a) + " and " + KindName(b));
  }
  return a == b;
}

// eq a b c...: true when a equals any of the others.
Result<Value> Eq(std::span<const Value> args) {
  // Stops at the first match, so a later incompatible argument raises no error once an earlier one
  // matched: eq 1 1 "x" is true, but eq 1 "x" 1 fails.
  for (size_t i = 1; i < args.size(); ++i) {
    auto equal = Equal(args[0].json(), args[i].json());
    if (!equal.ok()) return equal.AsError();
    if (*equal) return Value::Own(true);
  }
  return Value::Own(false);
}

// Accepts any JSON kind and negates Truth, the same test the evaluator applies to conditions.
Result<Value> Not(std::span<const Value> args) { return Value::Own(!Truth(args[0].json())); }

// A string's length is its byte count, so a two-byte UTF-8 letter counts as 2. A null counts as 0,
// so a missing list has length 0, while numbers and booleans are errors.
Result<Value> Len(std::span<const Value> args) {
  const Json& j = args[0].json();
  if (j.is_string()) return Value::Own(j.get_ref<const std::string&>().size());
  if (j.is_array() || j.is_object()) return Value::Own(j.size());
  if (j.is_null()) return Value::Own(0);
  return Fail("len", std::string("cannot take the length of a ") + KindName(j));
}

// join separator list: the items (texts, or numbers in decimal) joined.
Result<Value> Join(std::span<const Value> args) {
  // A null list joins to the empty string, because the loop runs over its size of zero. Numbers
  // are written with dump(): join ", " ["a", 443] gives "a, 443". The separator goes only between
  // items, never before the first one.
  auto separator = TextArg("join", args[0]);
  if (!separator.ok()) return separator.AsError();
  const Json& list = args[1].json();
  if (!list.is_array() && !list.is_null()) {
    return Fail("join", std::string("expected a list, got ") + KindName(list));
  }
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_string() && !list[i].is_number()) {
      return Fail("join", std::string("list item is a ") + KindName(list[i]) + ", not a text");
    }
    if (i) out += *separator;
    out += list[i].is_string() ? list[i].get<std::string>() : list[i].dump();
  }
  return Value::Own(std::move(out));
}

// Base64 output uses only letters, digits, + / and =, which no place in a script or
// a configuration file treats specially, so it may be inserted without an encoder.
Result<Value> B64(std::span<const Value> args) {
  // The input bytes are encoded exactly as given, with no trimming.
  auto text = TextArg("b64", args[0]);
  if (!text.ok()) return text.AsError();
  return Value::Encoded(Base64Encode(*text), "b64");
}

Result<Value> DnsHook(std::span<const Value> args) {
  // The result is returned owned and unmarked, like the other step helpers.
  auto provider = TextArg("dnshook", args[0]);
  if (!provider.ok()) return provider.AsError();
  return Value::Own(wizard::DNSHook(*provider));
}

Result<Value> Cidr(std::span<const Value> args) {
  // When normSubnet accepts the text, its String() form is returned. Otherwise the trimmed input
  // passes through unchanged, so text it rejects is not an error here.
  auto text = TextArg("cidr", args[0]);
  if (!text.ok()) return text.AsError();
  if (auto subnet = normSubnet(*text, 24)) return Value::Own(subnet->String());
  return Value::Own(std::string(TrimSpace(*text)));
}

Result<Value> NetIp(std::span<const Value> args) {
  // The fallback keeps only the part before the first '/', trimmed: " abc/16 " gives "abc". A text
  // with no '/' is kept whole.
  auto text = TextArg("netip", args[0]);
  if (!text.ok()) return text.AsError();
  if (auto subnet = normSubnet(*text, 24)) return Value::Own(subnet->address);
  const std::string_view whole = *text;
  return Value::Own(std::string(TrimSpace(whole.substr(0, whole.find('/')))));
}

// A port next to the given one (0 means "not set": the fallback). Ports come from the
// wizard, so anything that is not a port, or whose neighbour is not, is refused
// rather than written into a configuration.
Result<Value> PortPlus(std::string_view function, const Value& arg, int64_t offset, int64_t fallback) {
  // The upper bound shrinks by the offset so the result stays at most 65535. With offset 3, port
  // 65532 gives 65535 and 65533 is refused. A zero port returns the fallback as it is, without the
  // offset.
  auto port = IntegerArg(function, arg);
  if (!port.ok()) return port.AsError();
  if (*port == 0) return Value::Own(fallback);
  if (*port < 0 || *port > 65535 - offset) {
    return Fail(function, "port " + std::to_string(*port) + " is out of range (1-" + std::to_string(65535 - offset) + ")");
  }
  return Value::Own(*port + offset);
}

// For example, xrayH3Port 443 gives 445 and xrayH3Port 0 gives 8445.
Result<Value> XrayH3Port(std::span<const Value> args) { return PortPlus("xrayH3Port", args[0], 2, 8445); }
Result<Value> TuicPort(std::span<const Value> args) { return PortPlus("tuicPort", args[0], 3, 8446); }

// The encoders as template functions: their output is marked with the encoder's
// name, which the evaluator checks against the place of the insertion.
template <Result<std::string> (*kEncode)(const Json&), const char* kName>
Result<Value> CallEncoder(std::span<const Value> args) {
  // Each instantiation is a separate plain function, so it fits the table's function-pointer
  // field. kName is a non-type template argument, so it must name an object with linkage, which is
  // why the constexpr arrays below exist.
  auto out = kEncode(args[0].json());
  if (!out.ok()) return out.AsError();
  return Value::Encoded(std::move(out).value(), kName);
}

// The same arrays serve both as the table's lookup names and as the encoded-value markers, so the
// two cannot drift apart.
constexpr char kSh[] = "sh";
constexpr char kJson[] = "json";
constexpr char kYaml[] = "yaml";
constexpr char kFwRule[] = "fwrule";
constexpr char kFwConf[] = "fwconf";
constexpr char kLine[] = "line";

}  // namespace

// The table is static, so the returned pointer stays valid for the whole run. Callers get nullptr
// for an unknown name, which the parser reports as "not defined".
const FunctionSpec* FindFunction(std::string_view name) {
  static const std::array<FunctionSpec, 18> kFunctions{{
      {"eq", 2, -1, &Eq},
      {"not", 1, 1, &Not},
      {"and", 1, -1, nullptr},
      {"or", 1, -1, nullptr},
      {"len", 1, 1, &Len},
      {"join", 2, 2, &Join},
      {"b64", 1, 1, &B64},
      {"dnshook", 1, 1, &DnsHook},
      {"cidr", 1, 1, &Cidr},
      {"netip", 1, 1, &NetIp},
      {"xrayH3Port", 1, 1, &XrayH3Port},
      {"tuicPort", 1, 1, &TuicPort},
      {kSh, 1, 1, &CallEncoder<&EncodeShellWord, kSh>},
      {kJson, 1, 1, &CallEncoder<&EncodeJsonValue, kJson>},
      {kYaml, 1, 1, &CallEncoder<&EncodeYamlScalar, kYaml>},
      {kFwRule, 1, 1, &CallEncoder<&EncodeForwardRuleField, kFwRule>},
      {kFwConf, 1, 1, &CallEncoder<&EncodeFirewallConfValue, kFwConf>},
      {kLine, 1, 1, &CallEncoder<&EncodeConfigLine, kLine>},
  }};
  // A linear scan in table order; the first entry with a matching name wins.
  for (const auto& f : kFunctions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace brenlo::install::template_detail
