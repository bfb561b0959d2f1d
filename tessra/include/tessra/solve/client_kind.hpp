#pragma once
// The ten client kinds a solve can run on, in their fixed order, and the client result record
// each kind keeps per solve. The client types and their records are only declared here: a
// result holds its records by shared pointer, so a kind's record may stay incomplete until its
// client lands, and nothing here changes when it does.

#include <cstddef>
#include <cstdint>

namespace tessra {

/// The kind index of a client; also the alternative index of its result.
enum class ClientKind : std::uint8_t {
  TolvaneAE = 0,
  Varlenta = 1,
  DWaveSampler = 2,
  LeapHybridSampler = 3,
  LeapHybridCQMSampler = 4,
  FujitsuDA4 = 5,
  ToshibaSQBM2 = 6,
  Gurobi = 7,
  Hitachi = 8,
  Custom = 9,
};

inline constexpr std::size_t kClientKindCount = 10;

class TolvaneAEClient;
class VarlentaClient;
class DWaveSamplerClient;
class LeapHybridSamplerClient;
class LeapHybridCQMSamplerClient;
class FujitsuDA4Client;
class ToshibaSQBM2Client;
class GurobiClient;
class HitachiClient;
struct CustomClientWrapper;

struct TolvaneAEClientResult;
struct VarlentaClientResult;
struct DWaveSamplerClientResult;
struct LeapHybridSamplerClientResult;
struct LeapHybridCQMSamplerClientResult;
struct FujitsuDA4ClientResult;
struct ToshibaSQBM2ClientResult;
struct GurobiClientResult;
struct HitachiClientResult;
struct CustomClientResultWrapper;

/// The record a client kind keeps per solve.
template <class Client>
struct ClientResultOf;

// clang-format off
#define TESSRA_CLIENT_RESULT_OF(Client, Record) \
  template <> struct ClientResultOf<Client> { using type = Record; };
TESSRA_CLIENT_RESULT_OF(TolvaneAEClient, TolvaneAEClientResult)
TESSRA_CLIENT_RESULT_OF(VarlentaClient, VarlentaClientResult)
TESSRA_CLIENT_RESULT_OF(DWaveSamplerClient, DWaveSamplerClientResult)
TESSRA_CLIENT_RESULT_OF(LeapHybridSamplerClient, LeapHybridSamplerClientResult)
TESSRA_CLIENT_RESULT_OF(LeapHybridCQMSamplerClient, LeapHybridCQMSamplerClientResult)
TESSRA_CLIENT_RESULT_OF(FujitsuDA4Client, FujitsuDA4ClientResult)
TESSRA_CLIENT_RESULT_OF(ToshibaSQBM2Client, ToshibaSQBM2ClientResult)
TESSRA_CLIENT_RESULT_OF(GurobiClient, GurobiClientResult)
TESSRA_CLIENT_RESULT_OF(HitachiClient, HitachiClientResult)
TESSRA_CLIENT_RESULT_OF(CustomClientWrapper, CustomClientResultWrapper)
#undef TESSRA_CLIENT_RESULT_OF
// clang-format on

template <class Client>
using ClientResultType = typename ClientResultOf<Client>::type;

/// Whether the kind's jobs run on the worker pool under parallel_solve (the others call into the
/// interpreter and run deferred on the calling thread).
constexpr bool RunsOnPool(ClientKind kind) noexcept {
  switch (kind) {
    case ClientKind::DWaveSampler:
    case ClientKind::LeapHybridSampler:
    case ClientKind::LeapHybridCQMSampler:
    case ClientKind::Custom: return false;
    default: return true;
  }
}

}  // namespace tessra
