// The JSON members of the Gurobi parameter set, client and result records.
#include <boost/json/array.hpp>
#include <boost/json/string_view.hpp>

#include "tessra/client/gurobi/client.hpp"

namespace tessra {
namespace {

// One JsonOf overload stands for each type a record member can hold, and PutIfSet picks among them
// at compile time. A std::int64_t would be ambiguous between the bool, std::int32_t and double
// forms, so a member of a new type needs its own overload.
boost::json::value JsonOf(bool v) { return v; }
boost::json::value JsonOf(std::int32_t v) { return v; }
boost::json::value JsonOf(double v) { return v; }
boost::json::value JsonOf(const std::string& v) { return boost::json::string_view(v.data(), v.size()); }
boost::json::value JsonOf(const std::filesystem::path& v) { return boost::json::string_view(v.native()); }
// Seconds as a fraction, so a limit of 1500 ms is written as 1.5.
boost::json::value JsonOf(const std::chrono::duration<double>& v) { return v.count(); }

boost::json::value JsonOf(const std::vector<double>& v) {
  boost::json::array a;
  a.reserve(v.size());
  for (double d : v) a.emplace_back(d);
  return a;
}

// An unset optional leaves its key out, which keeps "not set" apart from false, 0 or an empty
// list. emplace does not replace a key that is already there, so the first value written under a
// key stays.
template <class T>
void PutIfSet(boost::json::object& object, const char* key, const std::optional<T>& v) {
  if (v) object.emplace(key, JsonOf(*v));
}

}  // namespace

void write_gurobi_parameters_json(boost::json::object& object, const GurobiClientParameters& parameters) {
// The key is the member's own name turned into text, so renaming a parameter in the list also
// renames it in the JSON. The lib and kind columns play no part here.
#define TESSRA_GUROBI_JSON(name, lib, kind) PutIfSet(object, #name, GetValidatedProperty(parameters.name));
  TESSRA_GUROBI_PARAMETERS(TESSRA_GUROBI_JSON)
#undef TESSRA_GUROBI_JSON
}

void write_gurobi_client_json(boost::json::object& object, const GurobiClient& client) {
  PutIfSet(object, "write_request_data", GetValidatedProperty(client.write_request_data));
  PutIfSet(object, "write_response_data", GetValidatedProperty(client.write_response_data));
  PutIfSet(object, "library_path", GetValidatedProperty(client.library_path));
  boost::json::object parameters;
  write_gurobi_parameters_json(parameters, client.parameters);
  // Written even when no parameter is set, as an empty object.
  object.emplace("parameters", std::move(parameters));
}

// Only status and runtime are unconditional. The runtime stays in seconds here, while
// DecodeGurobiResult turns it into milliseconds.
void write_gurobi_result_json(boost::json::object& object, const GurobiClientResult& r) {
  object.emplace("status", boost::json::string_view(EnumName(r.status)));
  object.emplace("runtime", r.runtime);
  PutIfSet(object, "x", r.x);
  PutIfSet(object, "obj_val", r.obj_val);
  PutIfSet(object, "obj_bound", r.obj_bound);
  PutIfSet(object, "obj_bound_c", r.obj_bound_c);
  PutIfSet(object, "mip_gap", r.mip_gap);
  PutIfSet(object, "int_vio", r.int_vio);
  PutIfSet(object, "bound_vio", r.bound_vio);
  PutIfSet(object, "constr_vio", r.constr_vio);
  PutIfSet(object, "iter_count", r.iter_count);
  PutIfSet(object, "bar_iter_count", r.bar_iter_count);
  PutIfSet(object, "node_count", r.node_count);
  PutIfSet(object, "farkas_proof", r.farkas_proof);
  PutIfSet(object, "sol_count", r.sol_count);
  PutIfSet(object, "pool_obj_bound", r.pool_obj_bound);
  PutIfSet(object, "pool_obj_val", r.pool_obj_val);
  // The order of the pool is kept, because entry k belongs to entry k of "pool_obj_val".
  if (r.xn) {
    boost::json::array pool;
    pool.reserve(r.xn->size());
    for (const auto& solution : *r.xn) pool.push_back(JsonOf(solution));
    object.emplace("xn", std::move(pool));
  }
  if (r.var_names) {
    boost::json::array names;
    names.reserve(r.var_names->size());
    for (const std::string& n : *r.var_names) names.emplace_back(boost::json::string_view(n.data(), n.size()));
    object.emplace("var_names", std::move(names));
  }
}

}  // namespace tessra
