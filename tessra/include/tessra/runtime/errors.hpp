#pragma once
// Exceptions of the core that the binding layer translates by type.

#include <stdexcept>
#include <typeinfo>

namespace tessra {

/// Thrown when the interrupt key was pressed during a blocking call; becomes KeyboardInterrupt.
class KeyboardInterrupt : public std::exception {
 public:
  const char* what() const noexcept override { return "KeyboardInterrupt"; }
};

/// A std::bad_cast whose text is the same on every platform.
class BadCast : public std::bad_cast {
 public:
  const char* what() const noexcept override { return "bad cast"; }
};

/// Thrown by a client's request builder when no variable with a non-zero coefficient occurs;
/// a refused argument, so Python sees ValueError.
class TrivialModelError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace tessra
