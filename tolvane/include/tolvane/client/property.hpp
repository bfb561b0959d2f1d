#pragma once
// Python properties over client settings held behind tessra::ValidatedProperty accessors. A
// codec says, for one stored type, which argument the setter takes, how the value shows in
// Python and the type texts of the two signatures; the getter reads through the accessor and
// the setter converts its argument first (a wrong type is the binding's TypeError and stores
// nothing), then writes with SetValidatedProperty (a refusal of the setter hook is ValueError
// and keeps the old value). Optional settings take None to clear. The text settings `token`,
// `url` and `proxy` of every client go into requests as they are: their setters refuse what
// could not (tessra::CheckRequestSetting), as the constructors do through CheckRequestSettings.
//
//   DefineProperty<TextCodec>(cls, "url", &Client::url, kUrlDoc);
//   DefineProperty<OptionalPathCodec>(cls, "write_request_data", &Client::write_request_data,
//                                     kWriteRequestDataDoc);
//   DefineProperty<EnumCodec<tessra::ObjectiveFormat>>(cls, "objective_format",
//                                                      &Client::objective_format, kObjectiveFormatDoc);

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tessra/client/common/url.hpp"
#include "tessra/client/common/validated_property.hpp"
#include "tessra/runtime/enum_traits.hpp"
#include "tolvane/casters.hpp"
#include "tolvane/client/casters.hpp"
#include "tolvane/docstring.hpp"
#include "tolvane/enum.hpp"
#include "tolvane/poly.hpp"

namespace tolvane {

/// A text kept for the life of the module (signature texts are read when docstrings render).
const char* KeepText(std::string text);

// ---- codecs: Arg (the setter's argument), FromArg, ToPython, read_type, write_type ----

/// std::string: a `str`.
struct TextCodec {
  using Arg = TextArg;
  static std::string FromArg(Arg&& a) { return std::move(a.value); }
  static const std::string& ToPython(const std::string& v) { return v; }
  static constexpr const char* read_type = "str";
  static constexpr const char* write_type = "str";
};
/// std::optional<std::string>: a `str`, None clears.
struct OptionalTextCodec {
  using Arg = OptionalTextArg;
  static std::optional<std::string> FromArg(Arg&& a) { return std::move(a.value); }
  static const std::optional<std::string>& ToPython(const std::optional<std::string>& v) { return v; }
  static constexpr const char* read_type = "str | None";
  static constexpr const char* write_type = "str";
};
/// std::optional<std::filesystem::path>: `str`, `bytes` or `os.PathLike`, None clears; reads
/// back as pathlib.Path.
struct OptionalPathCodec {
  using Arg = OptionalPathArg;
  static std::optional<std::filesystem::path> FromArg(Arg&& a) { return std::move(a.value); }
  static pybind11::object ToPython(const std::optional<std::filesystem::path>& v) { return PathToPython(v); }
  static constexpr const char* read_type = "@str | os.PathLike@pathlib.Path@ | None";
  static constexpr const char* write_type = "@str | os.PathLike@pathlib.Path@";
};
/// bool: exactly True or False.
struct FlagCodec {
  using Arg = StrictBool;
  static bool FromArg(Arg&& a) { return a.value; }
  static bool ToPython(bool v) { return v; }
  static constexpr const char* read_type = "bool";
  static constexpr const char* write_type = "bool";
};
/// std::optional<bool>: True or False, None clears.
struct OptionalFlagCodec {
  using Arg = std::optional<StrictBool>;
  static std::optional<bool> FromArg(Arg&& a) { return a ? std::optional<bool>(a->value) : std::nullopt; }
  static const std::optional<bool>& ToPython(const std::optional<bool>& v) { return v; }
  static constexpr const char* read_type = "bool | None";
  static constexpr const char* write_type = "bool";
};
/// std::optional<std::int32_t>: an int (or an object with __index__, never a float) within 32
/// bits, None clears.
struct OptionalInt32Codec {
  using Arg = std::optional<Int32>;
  static std::optional<std::int32_t> FromArg(Arg&& a) {
    return a ? std::optional<std::int32_t>(a->value) : std::nullopt;
  }
  static const std::optional<std::int32_t>& ToPython(const std::optional<std::int32_t>& v) { return v; }
  static constexpr const char* read_type = "int | None";
  static constexpr const char* write_type = "int";
};
/// std::optional<double>: a float as it is, in the converting pass any object that converts to
/// float (an int becomes its float value); None clears.
struct OptionalDoubleCodec {
  using Arg = std::optional<double>;
  static std::optional<double> FromArg(Arg&& a) { return a; }
  static const std::optional<double>& ToPython(const std::optional<double>& v) { return v; }
  static constexpr const char* read_type = "float | None";
  static constexpr const char* write_type = "float";
};
/// std::optional<double> of milliseconds: a float (milliseconds) or a datetime.timedelta, None
/// clears; reads back as datetime.timedelta.
struct OptionalMillisecondsCodec {
  using Arg = OptionalMillisecondsArg;
  static std::optional<double> FromArg(Arg&& a) { return a.value; }
  static pybind11::object ToPython(const std::optional<double>& v) { return MillisecondsToPython(v); }
  static constexpr const char* read_type = "datetime.timedelta | None";
  static constexpr const char* write_type = "float | datetime.timedelta";
};
/// An enumeration: a member, or its name matched ignoring ASCII case ("conversion from string
/// {} to enum type {} failed" otherwise); reads back as the member.
template <class E>
struct EnumCodec {
  using Arg = EnumOrName<E>;
  static E FromArg(Arg&& a) { return ResolveEnumOrName<E>(a); }
  static E ToPython(E v) { return v; }
  static constexpr const char* read_type = "%";
  /// "typing.Literal['Auto', 'Dense', 'Sparse'] | %"
  static const char* WriteType() {
    static const char* text = [] {
      std::string t = "typing.Literal[";
      bool first = true;
      for (const auto& m : tessra::EnumTraits<E>::members) {
        if (!first) t += ", ";
        first = false;
        t += "'" + std::string(m.name) + "'";
      }
      return KeepText(t + "] | %");
    }();
    return text;
  }
};

namespace detail {
template <class Codec>
const char* WriteTypeOf() {
  if constexpr (requires { Codec::WriteType(); })
    return Codec::WriteType();
  else
    return Codec::write_type;
}
template <class Codec>
const char* GetterSignature() {
  static const char* text = KeepText(std::string("({%}) -> ") + Codec::read_type);
  return text;
}
template <class Codec>
const char* SetterSignature() {
  static const char* text = KeepText(std::string("({%}, {") + WriteTypeOf<Codec>() + "}) -> None");
  return text;
}
}  // namespace detail

/// The constructors' check of the settings that go into requests: ValueError (from
/// std::invalid_argument) for a token, url or proxy that tessra::CheckRequestSetting refuses.
inline void CheckRequestSettings(const std::string& token, const std::string& url,
                                 const std::optional<std::string>& proxy) {
  tessra::CheckRequestSetting("token", token);
  tessra::CheckRequestSetting("url", url);
  if (proxy) tessra::CheckRequestSetting("proxy", *proxy);
}

/// A read-write property `name` over the accessor `member` of the class's objects, converted
/// by Codec; `doc` documents getter and setter. A text setting named token, url or proxy is
/// checked as it goes into requests before it is written.
template <class Codec, class Cls, class Owner, class T>
void DefineProperty(Cls& cls, const char* name, tessra::ValidatedProperty<T> Owner::*member, const docstring& doc) {
  using Self = typename Cls::type;
  cls.def_property(
      name,
      pybind11::cpp_function(
          [member](const Self& self) { return Codec::ToPython(tessra::GetValidatedProperty(self.*member)); },
          Sig{detail::GetterSignature<Codec>()}),
      pybind11::cpp_function(
          [member, setting = std::string(name)](Self& self, typename Codec::Arg arg) {
            T value(Codec::FromArg(std::move(arg)));
            if constexpr (std::is_same_v<T, std::string>) {
              tessra::CheckRequestSetting(setting, value);
            } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
              if (value) tessra::CheckRequestSetting(setting, *value);
            }
            tessra::SetValidatedProperty(self.*member, std::move(value));
          },
          Sig{detail::SetterSignature<Codec>()}),
      Doc{doc});
}

/// A read-only property `name` showing the accessor's value through Codec.
template <class Codec, class Cls, class Owner, class T>
void DefineReadOnlyProperty(Cls& cls, const char* name, tessra::ValidatedProperty<T> Owner::*member,
                            const docstring& doc) {
  using Self = typename Cls::type;
  cls.def_property_readonly(
      name,
      pybind11::cpp_function(
          [member](const Self& self) { return Codec::ToPython(tessra::GetValidatedProperty(self.*member)); },
          Sig{detail::GetterSignature<Codec>()}),
      Doc{doc});
}

/// A read-only property `name` computed by `getter` (a new Python object on every read), with the
/// signature template `signature` ("({%}) -> int").
template <class Cls, class Getter>
void DefineComputedProperty(Cls& cls, const char* name, const char* signature, Getter getter,
                            const docstring& doc = {}) {
  cls.def_property_readonly(name, pybind11::cpp_function(getter, Sig{signature}), Doc{doc});
}

/// A read-only property `name` handing out the member record that `getter` returns by reference:
/// writes through it change the owner, and it keeps the owner alive.
template <class Cls, class Getter>
void DefineMemberRecord(Cls& cls, const char* name, Getter getter, const docstring& doc = {}) {
  cls.def_property_readonly(
      name, pybind11::cpp_function(getter, pybind11::return_value_policy::reference_internal, Sig{"({%}) -> %"}),
      Doc{doc});
}

}  // namespace tolvane
