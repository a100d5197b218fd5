#pragma once
// The one JSON reader and the one JSON writer of the service.
//
// Reader rules (every record): one JSON value with nothing but white space
// after it; object keys matched exactly; unknown keys skipped; a duplicate key
// takes its last value; null leaves a field unchanged (an optional field or a
// nullable list becomes absent); a value of the wrong kind fails; integer
// fields refuse 1.5 and 1e3.
//
// Writer rules (every answer): compact, '<' '>' '&' written as \u003c \u003e
// \u0026, one final line break, keys in the record's declared order, an
// absent list written as null and an empty one as [].
//
// A record declares its fields once, in order, and both directions follow:
//
//   struct SupportOutput {
//     bool volumes = false;
//     std::optional<std::vector<std::string>> drive_types;
//     static constexpr auto JsonFields() {
//       return std::make_tuple(json::F("volumes", &SupportOutput::volumes),
//                              json::F("drive_types", &SupportOutput::drive_types));
//     }
//   };
//
// A type with a JSON form of its own (an enum written as words, say) gets two
// free functions in its own namespace, found by argument-dependent lookup:
//   Status ReadJson(const json::Value&, T&, std::string_view key);
//   void WriteJson(json::Value&, const T&);

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "errors/result.h"
#include "json/depth.h"

namespace dravik::json {

using Value = nlohmann::ordered_json;

// --- text level --------------------------------------------------------------

// Parses exactly one JSON value, nested at most kMaxDepth deep ("[[1]]" is 2
// deep). The error text names the position, never the input itself (inputs
// may be credentials): "invalid JSON at byte N", or "invalid JSON: nesting
// deeper than 512 at byte N" (N: the bracket that opens level 513). Every
// reader below (Decode, the streaming one too) keeps the same bound and texts.
Result<Value> Parse(std::string_view text);

// The answer form: compact, HTML characters escaped, final line break.
std::string Write(const Value& v);
// The same without the final line break (stored JSON, embedded JSON).
std::string Dump(const Value& v);

// JSON text that Parse accepts, compacted token for token: white space
// outside strings (and a leading byte-order mark) dropped, "<", ">" and "&"
// written as \u003c, \u003e and \u0026; every other byte, number spellings
// and escapes included, stays as it is.
std::string Compact(std::string_view text);

// True when Parse accepts text; no document is built.
bool Valid(std::string_view text);

// JSON text of a string value, quotes included ("abc" -> "\"abc\"").
std::string Quote(std::string_view s);

// The JSON kind of a value as error texts name it: string, number, bool, array, object, null.
const char* KindName(const Value& v);

// "json: cannot unmarshal <kind> into field <key> of type <type>"
Error TypeError(const Value& v, std::string_view key, std::string_view type);

// --- field tables ------------------------------------------------------------

enum FieldFlags : unsigned { kNone = 0, kOmitEmpty = 1 };

template <class T, class M>
struct Field {
  const char* key;
  M T::*member;
  unsigned flags;
};

template <class T, class M>
constexpr Field<T, M> F(const char* key, M T::*member, unsigned flags = kNone) {
  return Field<T, M>{key, member, flags};
}

template <class T>
concept Record = requires { T::JsonFields(); };

// Raw JSON bytes carried unchanged (a stored request body, say). Absent bytes
// are written as null.
struct Raw {
  std::optional<std::string> bytes;
  bool operator==(const Raw&) const = default;
};

// --- readers -----------------------------------------------------------------

Status ReadJson(const Value& v, std::string& out, std::string_view key);
Status ReadJson(const Value& v, bool& out, std::string_view key);
Status ReadJson(const Value& v, double& out, std::string_view key);
Status ReadJson(const Value& v, Raw& out, std::string_view key);
Status ReadJson(const Value& v, Value& out, std::string_view key);

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
Status ReadJson(const Value& v, I& out, std::string_view key) {
  if (v.is_null()) return OK();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return TypeError(v, key, "integer");
    out = static_cast<I>(u);
    return OK();
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if constexpr (std::is_signed_v<I>) {
      if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
          s > static_cast<std::int64_t>(std::numeric_limits<I>::max()))
        return TypeError(v, key, "integer");
    } else {
      if (s < 0 || static_cast<std::uint64_t>(s) > std::numeric_limits<I>::max()) return TypeError(v, key, "integer");
    }
    out = static_cast<I>(s);
    return OK();
  }
  return TypeError(v, key, "integer");
}

template <class T>
Status ReadJson(const Value& v, std::optional<T>& out, std::string_view key);
template <class T>
Status ReadJson(const Value& v, std::shared_ptr<T>& out, std::string_view key);
template <class T>
Status ReadJson(const Value& v, std::vector<T>& out, std::string_view key);
template <class T>
Status ReadJson(const Value& v, std::map<std::string, T>& out, std::string_view key);
template <Record T>
Status ReadJson(const Value& v, T& out, std::string_view key);

template <class T>
Status ReadJson(const Value& v, std::optional<T>& out, std::string_view key) {
  if (v.is_null()) {
    out.reset();
    return OK();
  }
  if (!out) out.emplace();
  return ReadJson(v, *out, key);
}

template <class T>
Status ReadJson(const Value& v, std::shared_ptr<T>& out, std::string_view key) {
  if (v.is_null()) {
    out.reset();
    return OK();
  }
  if (!out) out = std::make_shared<T>();
  return ReadJson(v, *out, key);
}

template <class T>
Status ReadJson(const Value& v, std::vector<T>& out, std::string_view key) {
  if (v.is_null()) {
    out.clear();
    return OK();
  }
  if (!v.is_array()) return TypeError(v, key, "array");
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& e : v) {
    T item{};
    if (auto st = ReadJson(e, item, key); !st) return st;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return OK();
}

template <class T>
Status ReadJson(const Value& v, std::map<std::string, T>& out, std::string_view key) {
  if (v.is_null()) {
    out.clear();
    return OK();
  }
  if (!v.is_object()) return TypeError(v, key, "object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    T item{};
    if (auto st = ReadJson(it.value(), item, key); !st) return st;
    out[it.key()] = std::move(item);
  }
  return OK();
}

template <Record T>
Status ReadJson(const Value& v, T& out, std::string_view key) {
  if (v.is_null()) return OK();
  if (!v.is_object()) return TypeError(v, key.empty() ? std::string_view("value") : key, "object");
  constexpr auto fields = T::JsonFields();
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    Status st;
    std::apply(
        [&](const auto&... f) {
          // Keys match exactly; the first field with the key takes the value.
          (void)((k == f.key ? (st = ReadJson(it.value(), out.*(f.member), f.key), true) : false) || ...);
        },
        fields);
    if (!st) return st;
  }
  return OK();
}

// --- writers -----------------------------------------------------------------

void WriteJson(Value& out, const std::string& v);
void WriteJson(Value& out, const char* v);
void WriteJson(Value& out, bool v);
void WriteJson(Value& out, double v);
void WriteJson(Value& out, const Raw& v);
void WriteJson(Value& out, const Value& v);

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
void WriteJson(Value& out, I v) {
  if constexpr (std::is_signed_v<I>)
    out = static_cast<std::int64_t>(v);
  else
    out = static_cast<std::uint64_t>(v);
}

template <class T>
void WriteJson(Value& out, const std::optional<T>& v);
template <class T>
void WriteJson(Value& out, const std::shared_ptr<T>& v);
template <class T>
void WriteJson(Value& out, const std::vector<T>& v);
template <class T>
void WriteJson(Value& out, const std::map<std::string, T>& v);
template <Record T>
void WriteJson(Value& out, const T& v);

template <class T>
void WriteJson(Value& out, const std::optional<T>& v) {
  if (!v) {
    out = nullptr;
    return;
  }
  WriteJson(out, *v);
}

template <class T>
void WriteJson(Value& out, const std::shared_ptr<T>& v) {
  if (!v) {
    out = nullptr;
    return;
  }
  WriteJson(out, *v);
}

template <class T>
void WriteJson(Value& out, const std::vector<T>& v) {
  out = Value::array();
  for (const auto& e : v) {
    Value item;
    WriteJson(item, e);
    out.push_back(std::move(item));
  }
}

template <class T>
void WriteJson(Value& out, const std::map<std::string, T>& v) {
  out = Value::object();
  for (const auto& [k, e] : v) {
    Value item;
    WriteJson(item, e);
    out[k] = std::move(item);
  }
}

// Empty for omit-empty fields: "", false, 0, an empty or absent list, an absent value.
inline bool IsEmpty(const std::string& v) { return v.empty(); }
inline bool IsEmpty(bool v) { return !v; }
template <class I>
  requires(std::is_arithmetic_v<I> && !std::is_same_v<I, bool>)
bool IsEmpty(const I& v) {
  return v == 0;
}
template <class T>
bool IsEmpty(const std::vector<T>& v) {
  return v.empty();
}
template <class T>
bool IsEmpty(const std::map<std::string, T>& v) {
  return v.empty();
}
template <class T>
bool IsEmpty(const std::optional<T>& v) {
  if constexpr (requires(const T& t) { t.empty(); }) {
    return !v || v->empty();
  } else {
    return !v;
  }
}
template <class T>
bool IsEmpty(const std::shared_ptr<T>& v) {
  return !v;
}
template <class T>
  requires(!std::is_arithmetic_v<T>)
bool IsEmpty(const T&) {
  return false;
}

template <Record T>
void WriteJson(Value& out, const T& v) {
  out = Value::object();
  constexpr auto fields = T::JsonFields();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& m = v.*(f.member);
              if ((f.flags & kOmitEmpty) && IsEmpty(m)) return;
              Value item;
              WriteJson(item, m);
              out[f.key] = std::move(item);
            }(),
            ...);
      },
      fields);
}

// --- whole records -----------------------------------------------------------

template <class T>
Value Encode(const T& v) {
  Value out;
  WriteJson(out, v);
  return out;
}

namespace detail {

// Records whose fields are all strings, optional strings or booleans (the
// credentials record that every request decodes) are read straight from the
// text, without building a document first; the result and the error texts
// are those of the document road.
enum class FlatKind : unsigned char { String, OptString, Bool };
struct FlatField {
  const char* key;
  FlatKind kind;
  void* target;
};
Status DecodeFlat(std::string_view text, FlatField* fields, std::size_t count);

template <class M>
constexpr bool kFlatMember =
    std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>> || std::is_same_v<M, bool>;

template <class T>
constexpr bool IsFlatRecord() {
  if constexpr (!Record<T>) {
    return false;
  } else {
    return std::apply(
        [](const auto&... f) {
          return (kFlatMember<std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>> && ...);
        },
        T::JsonFields());
  }
}

template <class M>
constexpr FlatKind KindOf() {
  if constexpr (std::is_same_v<M, std::string>) return FlatKind::String;
  if constexpr (std::is_same_v<M, std::optional<std::string>>) return FlatKind::OptString;
  return FlatKind::Bool;
}

}  // namespace detail

// Reads a JSON text through a document (every record kind).
template <class T>
Status DecodeViaDocument(std::string_view text, T& out) {
  auto parsed = Parse(text);
  if (!parsed) return parsed.error();
  return ReadJson(*parsed, out, "");
}

// Reads a JSON text into out. A top-level null leaves out unchanged.
template <class T>
Status Decode(std::string_view text, T& out) {
  if constexpr (detail::IsFlatRecord<T>()) {
    constexpr auto fields = T::JsonFields();
    constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
    detail::FlatField table[n];
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((table[i++] = detail::FlatField{f.key,
                                           detail::KindOf<std::remove_cvref_t<decltype(out.*(f.member))>>(),
                                           static_cast<void*>(&(out.*(f.member)))}),
           ...);
        },
        fields);
    return detail::DecodeFlat(text, table, n);
  } else {
    return DecodeViaDocument(text, out);
  }
}

template <class T>
Status FromValue(const Value& v, T& out) {
  return ReadJson(v, out, "");
}

template <class T>
std::string Marshal(const T& v) {
  return Write(Encode(v));
}

}  // namespace dravik::json
