// The D-Wave clients' pure part: the relay-token digest and routing, the property records and
// their two caches, copies, the parameter table and the text-form objects.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/json/serialize.hpp>

#include "tessra/client/dwave/client.hpp"
#include "tessra/client/common/text_form.hpp"

namespace tessra {
namespace {

TEST(DWaveClientTest, DigestTokenHexOnKnownVectors) {
  struct Case {
    const char* token;
    const char* salt;
    const char* hex;
  };
  const Case cases[] = {
      {"", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"c", "ab", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"mnopnopq", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmno",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.salt);
    EXPECT_EQ(DigestTokenHex(c.token, c.salt), c.hex);
  }
}

TEST(DWaveClientTest, TokenRouting) {
  const std::string relay = std::string(kRelayTokenMarker) + std::string(32, 'k');
  const std::string digest = DigestTokenHex(relay, kRelayTokenSalt);
  const std::string mine = "https://mine.invalid/sapi";
  const std::string fallback(kDefaultDWaveEndpoint);
  struct Case {
    std::string token;
    std::string url;
    std::string sent_token;
    std::string endpoint;
  };
  const Case cases[] = {
      {relay, fallback, digest, std::string(kRelayDWaveEndpoint)},
      {relay, mine, digest, mine},
      {relay.substr(0, 37), fallback, relay.substr(0, 37), fallback},
      {relay + "k", fallback, relay + "k", fallback},
      {std::string(38, 'k'), fallback, std::string(38, 'k'), fallback},
      {"", fallback, "", fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token + " " + c.url);
    const auto [token, endpoint] = ResolveDWaveEndpointAndToken(c.token, c.url);
    EXPECT_EQ(token, c.sent_token);
    EXPECT_EQ(endpoint, c.endpoint);
  }
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(kRelayTokenMarker.size(), 6u);
  EXPECT_EQ(kRelayTokenSalt.size(), 64u);
}

/// A stand-in sampler whose release is counted, and a solver-identity reader that counts calls.
int g_released = 0;
int g_reads = 0;
std::string g_identity = "first";

template <int K>
void GiveSampler(const dwave_client_detail::DWaveSamplerClientBase<K>& c) {
  c.cached_sampler = std::shared_ptr<void>(new int(0), [](void* p) {
    ++g_released;
    delete static_cast<int*>(p);
  });
}

class DWaveCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_released = g_reads = 0;
    g_identity = "first";
    DWaveSamplerClient::solver_id_reader = [](const dwave_client_detail::DWaveSamplerClientBase<0>&) {
      ++g_reads;
      return g_identity;
    };
  }
  void TearDown() override { DWaveSamplerClient::solver_id_reader = nullptr; }
};

TEST_F(DWaveCacheTest, WritesDropTheSamplerAndTheIdentityByTheTable) {
  struct Case {
    const char* name;
    void (*write)(DWaveSamplerClient&);
    bool drops_sampler;
    bool clears_identity;
  };
  const Case cases[] = {
      {"url", [](DWaveSamplerClient& c) { SetValidatedProperty(c.url, std::string("https://x.invalid")); }, true,
       true},
      {"same url", [](DWaveSamplerClient& c) { SetValidatedProperty(c.url, c.settings.url); }, true, true},
      {"token", [](DWaveSamplerClient& c) { SetValidatedProperty(c.token, std::string("t")); }, true, true},
      {"solver", [](DWaveSamplerClient& c) { SetValidatedProperty(c.solver, std::string()); }, true, false},
      {"proxy", [](DWaveSamplerClient& c) { SetValidatedProperty(c.proxy, std::optional<std::string>()); }, true,
       false},
      {"compression",
       [](DWaveSamplerClient& c) { SetValidatedProperty(c.compress_qpu_problem_data, std::optional<bool>(true)); },
       true, false},
      {"request dump",
       [](DWaveSamplerClient& c) {
         SetValidatedProperty(c.write_request_data, std::optional<std::filesystem::path>("r"));
       },
       false, false},
      {"parameter", [](DWaveSamplerClient& c) { SetValidatedProperty(c.parameters.num_reads, std::optional(5)); },
       false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    g_released = 0;
    DWaveSamplerClient c;
    EXPECT_EQ(GetValidatedProperty(c.solver), g_identity);
    GiveSampler(c);
    k.write(c);
    EXPECT_EQ(c.cached_sampler == nullptr, k.drops_sampler);
    EXPECT_EQ(g_released, k.drops_sampler ? 1 : 0);
    EXPECT_EQ(c.settings.resolved_solver.empty(), k.clears_identity);
  }
}

TEST_F(DWaveCacheTest, SolverReadsAndRefusedUrl) {
  DWaveSamplerClient c;
  EXPECT_EQ(GetValidatedProperty(c.solver), "first");
  EXPECT_EQ(GetValidatedProperty(c.solver), "first");
  EXPECT_EQ(g_reads, 1);
  SetValidatedProperty(c.solver, std::string("named"));
  EXPECT_EQ(GetValidatedProperty(c.solver), "named");
  SetValidatedProperty(c.solver, std::string());
  g_identity = "second";
  EXPECT_EQ(GetValidatedProperty(c.solver), "first");  // resolved before: no vendor call
  EXPECT_EQ(g_reads, 1);

  GiveSampler(c);
  EXPECT_THROW(
      {
        try {
          SetValidatedProperty(c.url, std::string());
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "url is empty");
          throw;
        }
      },
      std::invalid_argument);
  EXPECT_EQ(c.settings.url, kDefaultDWaveEndpoint);
  EXPECT_NE(c.cached_sampler, nullptr);
  EXPECT_EQ(c.settings.resolved_solver, "first");

  SetValidatedProperty(c.token, std::string("t2"));
  EXPECT_EQ(GetValidatedProperty(c.solver), "second");
  EXPECT_EQ(g_reads, 2);
}

TEST_F(DWaveCacheTest, CopiesAndMovesTakeSettingsNotTheSampler) {
  DWaveSamplerClient c("tok", "", "https://mine.invalid", std::string("http://p"));
  GetValidatedProperty(c.solver);
  SetValidatedProperty(c.parameters.label, std::optional<std::string>("L"));
  GiveSampler(c);
  DWaveSamplerClient copy(c);
  EXPECT_EQ(copy.cached_sampler, nullptr);
  EXPECT_EQ(copy.settings.resolved_solver, "first");
  EXPECT_EQ(copy.settings.url, "https://mine.invalid");
  EXPECT_EQ(copy.settings.proxy, "http://p");
  EXPECT_EQ(copy.parameters.values.label, "L");
  // The copy's accessors are its own.
  SetValidatedProperty(copy.token, std::string("other"));
  SetValidatedProperty(copy.parameters.label, std::optional<std::string>("M"));
  EXPECT_EQ(c.settings.token, "tok");
  EXPECT_EQ(c.parameters.values.label, "L");
  EXPECT_NE(c.cached_sampler, nullptr);
  DWaveSamplerClient moved(std::move(c));
  EXPECT_EQ(moved.cached_sampler, nullptr);
  EXPECT_EQ(moved.settings.token, "tok");
  SetValidatedProperty(moved.parameters.num_reads, std::optional(3));
  EXPECT_EQ(moved.parameters.values.num_reads, 3);
  EXPECT_EQ(g_released, 0);
}

TEST(DWaveClientTest, ParameterTableAndTextForms) {
  DWaveSamplerClientParameters p;
  EXPECT_EQ(JsonTextForm(p.ToJsonObject(), ""), "{}");
  int rows = 0;
  std::string names;
  ForEachDWaveParameter([&](const auto& d) {
    ++rows;
    names += std::string(d.name) + (d.microseconds ? "(us) " : " ");
    // Each accessor writes its own value.
    EXPECT_EQ((p.*d.record).set_target, &(p.values.*d.value));
  });
  EXPECT_EQ(rows, 16);
  EXPECT_EQ(names,
            "anneal_offsets anneal_schedule annealing_time(us) answer_mode auto_scale fast_anneal flux_biases "
            "flux_drift_compensation h_gain_schedule initial_state label num_reads programming_thermalization(us) "
            "readout_thermalization(us) reduce_intersample_correlation reinitialize_state ");
  SetValidatedProperty(p.reinitialize_state, std::optional(true));
  SetValidatedProperty(p.num_reads, std::optional(100));
  SetValidatedProperty(p.answer_mode, std::optional(DWaveSamplerClientAnswerMode::raw));
  SetValidatedProperty(p.flux_biases, std::optional(std::vector<double>{}));
  SetValidatedProperty(p.initial_state, std::optional(DWaveInitialState{{3, 1}, {-1, 0}}));
  SetValidatedProperty(p.h_gain_schedule, std::optional(DWaveSchedule{{0.5, 1}}));
  SetValidatedProperty(p.readout_thermalization, std::optional(0.25));
  EXPECT_EQ(JsonTextForm(p.ToJsonObject(), ""),
            R"({"answer_mode":"raw","flux_biases":[],"h_gain_schedule":[[0.5,1.0]],"initial_state":{"-1":0,"3":1},)"
            R"("num_reads":100,"readout_thermalization":0.25,"reinitialize_state":true})");

  LeapHybridCQMSamplerClient c("secret", "", "", std::string("http://u:pw@host:1"));
  SetValidatedProperty(c.parameters.time_limit, std::optional(std::chrono::duration<double>(2.5)));
  SetValidatedProperty(c.compress_qpu_problem_data, std::optional(false));
  c.settings.resolved_solver = "resolved";
  EXPECT_EQ(JsonTextForm(dwave_client_detail::ToJsonObject(c), ""),
            std::string(R"({"url":")") + std::string(kDefaultDWaveEndpoint) +
                R"(","token":"***","solver":"resolved","proxy":"http://u:***@host:1",)"
                R"("compress_qpu_problem_data":false,"parameters":{"time_limit":2.5}})");
}

TEST(DWaveClientTest, AcceptableDegrees) {
  const AcceptableDegrees q = DWaveSamplerClient::GetAcceptableDegrees();
  EXPECT_EQ(q.objective, (DegreeRow{Degree::Quadratic, Degree::Quadratic, Degree::Zero, Degree::Zero}));
  EXPECT_EQ(q.equality_constraints, DegreeRow{});
  EXPECT_EQ(LeapHybridSamplerClient::GetAcceptableDegrees().inequality_constraints, DegreeRow{});
  const AcceptableDegrees m = LeapHybridCQMSamplerClient::GetAcceptableDegrees();
  const DegreeRow row{Degree::Quadratic, Degree::Quadratic, Degree::Quadratic, Degree::Linear};
  EXPECT_EQ(m.objective, row);
  EXPECT_EQ(m.equality_constraints, row);
  EXPECT_EQ(m.inequality_constraints, row);
}

}  // namespace
}  // namespace tessra
