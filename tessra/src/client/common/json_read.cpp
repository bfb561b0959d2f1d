#include "tessra/client/common/json_read.hpp"


#include "tessra/runtime/format.hpp"

namespace tessra {

std::string_view JsonKindName(const boost::json::value& v) noexcept {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::int64:
    case boost::json::kind::uint64: return "integer";
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "value";
}

void ThrowNotConstructible(std::string_view type, const boost::json::value& v) {
  throw JsonCastError(Format("{} is not constructible from JSON {}", type, JsonKindName(v)));
}

void ThrowRecordNotConstructible(std::string_view type) {
  throw JsonCastError(Format("{} is not constructible from JSON", type));
}

void ThrowOverflow(std::string_view type, const boost::json::value& v) {
  const std::string number = v.is_int64() ? std::to_string(v.get_int64()) : std::to_string(v.get_uint64());
  throw JsonCastError(Format("overflow detected: {} is not constructible from JSON integer {}", type, number));
}

void ThrowUnknownName(std::string_view text, std::string_view type) {
  throw JsonCastError(Format("JSON string, {}, is not convertible to {}", text, type));
}

const boost::json::value& JsonObjectAt(const boost::json::object& object, std::string_view key) {
  if (const boost::json::value* v = object.if_contains(boost::json::string_view(key.data(), key.size()))) return *v;
  throw std::out_of_range(Format("JSON object key not found: {}", key));
}

void JsonRead<bool>::Read(const boost::json::value& v, bool& out) {
  switch (v.kind()) {
    case boost::json::kind::bool_: out = v.get_bool(); return;
    case boost::json::kind::null: out = false; return;
    case boost::json::kind::int64:
    case boost::json::kind::uint64: {
      const bool zero = v.is_int64() ? v.get_int64() == 0 : v.get_uint64() == 0;
      const bool one = v.is_int64() ? v.get_int64() == 1 : v.get_uint64() == 1;
      if (!zero && !one) ThrowOverflow(Name(), v);
      out = one;
      return;
    }
    case boost::json::kind::double_: out = v.get_double() != 0.0; return;
    default: ThrowNotConstructible(Name(), v);
  }
}

}  // namespace tessra
