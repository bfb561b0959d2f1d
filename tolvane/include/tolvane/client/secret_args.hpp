#pragma once
// The binding library's TypeError for a call that no overload takes lists the repr of every
// argument ("Invoked with: kwargs: token='...', url=1"): a client's token, or a URL with its
// password, given to a constructor or a setter alongside a wrong argument would be printed in
// the error. These hooks keep the binding's message and hide such values in it.
//
//   HideSecretArguments(cls.attr("__init__"), {"token", "url", "proxy"});
//   HideSecretSetterArgument(cls, "token");

#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace tolvane {

/// After every overload of `function` (a bound function or method) is defined: its TypeError for
/// incompatible arguments shows a secret-named parameter's value (token, ...) as '***' unless it
/// is None or empty, and a URL-named one's (url, proxy) with the password masked; the rest of
/// the message is the binding's. `names` are the parameters after `self` by position; keywords
/// are known by their own names.
void HideSecretArguments(pybind11::handle function, std::vector<std::string> names);

/// The same for the setter of property `name` of `cls`, whose value is named after the property.
void HideSecretSetterArgument(pybind11::handle cls, const char* name);

}  // namespace tolvane
