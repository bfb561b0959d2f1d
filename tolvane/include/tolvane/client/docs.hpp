#pragma once
// The documentation records that most clients attach to their common properties and to the
// overloads of their own `solve` (tolvane/client/solve.hpp).

#include "tolvane/docstring.hpp"

namespace tolvane {

// ---- property records (getter and setter alike) ----
extern const docstring kClientUrlDoc;                 ///< url
extern const docstring kClientTokenDoc;               ///< token
extern const docstring kClientProxyDoc;               ///< proxy
extern const docstring kClientCompressionDoc;         ///< compression
extern const docstring kClientObjectiveFormatDoc;     ///< objective_format
extern const docstring kClientWriteRequestDataDoc;    ///< write_request_data
extern const docstring kClientWriteResponseDataDoc;   ///< write_response_data
extern const docstring kClientParametersDoc;          ///< parameters
extern const docstring kClientAcceptableDegreesDoc;   ///< acceptable_degrees
extern const docstring kClientVersionRequestDoc;      ///< version, read from the service
extern const docstring kClientVersionHeldDoc;         ///< version, held by the client

/// The records of one client's solve overloads: the first real solve with an objective (it
/// alone carries summary and description), the dry run with an objective, and the
/// constraint-only and objective-and-constraint forms (shared by real and dry run).
struct SolveDocs {
  const docstring* objective;
  const docstring* objective_dry_run;
  const docstring* constraint;
  const docstring* both;
};
/// The shared records of `solve` (parameters objective, constraint, dry_run).
extern const SolveDocs kSharedSolveDocs;
/// The same with the job flags retry_after_delete and delete_after_solve after dry_run.
extern const SolveDocs kJobSolveDocs;

}  // namespace tolvane
