#pragma once
// The common base of every solver client (Python BaseClient).

namespace tessra {

/// The base of every client record: no data, no virtual operations. Its Python class is the
/// base class of every client class.
struct TolvaneClientBase {};

}  // namespace tessra
