// The Hitachi exchange: the request dump, one POST to "/solve" on an interruptible worker that
// owns the HTTP client and shares the request text, the response dump, the reply read and its
// status.

#include <stdexcept>
#include <string>
#include <utility>

#include "tessra/client/common/data_file.hpp"
#include "tessra/client/hitachi/client.hpp"
#include "tessra/client/common/http_client.hpp"
#include "tessra/client/common/interruptible.hpp"
#include "tessra/runtime/format.hpp"
#include "tessra/solve/timing.hpp"

namespace tessra {

namespace detail {

std::optional<std::string> HitachiStatusHandler(int status, std::string_view reason, std::string_view body) {
  if (status == 429) return std::nullopt;
  throw std::runtime_error(StatusTextWithBody(status, reason, body));
}

}  // namespace detail

void HitachiClient::DryRunSolve(const Poly& objective, bool skip_checks) const {
  const JsonText request = BuildRequest(objective, skip_checks);
  const auto& dump = GetValidatedProperty(write_request_data);
  if (IsDataFileSet(dump)) WriteJsonDataFile(*dump, request);
}

HitachiClientResult HitachiClient::Solve(const Poly& objective) const {
  return SolveImpl(BuildRequest(objective, false));
}

HitachiClientResult HitachiClient::SolveImpl(const JsonText& request) const {
  if (IsDataFileSet(write_request_data_)) WriteJsonDataFile(*write_request_data_, request);
  HttpClient http(url_, proxy_ ? std::string_view(*proxy_) : std::string_view());
  RequestOptions options;
  // No compression either way: the service is sent plain JSON and asked for nothing else.
  options.token = token_;
  options.status_handler = detail::HitachiStatusHandler;
  const SteadyTime t0 = Now();
  const ReplyBody reply =
      RunInterruptible([http = std::move(http), body = RequestBody(request.Owner(), request.data(), request.size()),
                        options = std::move(options)]() mutable {
        return http.PostRequest("/solve", std::move(body), "application/json", options);
      });
  const double response_time = MillisecondsSince(t0);
  if (IsDataFileSet(write_response_data_)) WriteTextDataFile(*write_response_data_, reply);

  HitachiClientResult result = ReadHitachiReply(reply);
  result.type = MachineType();
  result.response_time = response_time;
  if (result.status != 0) {
    if (result.message)
      throw std::runtime_error(
          Format("HitachiClient API error\nstatus: {}\nreason: {}", result.status,
                 ReplyTextForMessage(*result.message)));
    throw std::runtime_error(Format("HitachiClient API error\nstatus: {}", result.status));
  }
  return result;
}

}  // namespace tessra
