// The documentation records shared by the client bindings. Built during static initialisation
// of this unit, before any registration function runs.
#include "tolvane/client/docs.hpp"

namespace tolvane {

// A const object at namespace scope has internal linkage unless an earlier declaration says
// extern. The header with those declarations therefore has to stay included, or the other binding
// units would fail to link.
const docstring kClientUrlDoc{.summary = "URL of the service that the client sends to."};
const docstring kClientTokenDoc{
    .summary = "API token of the user.",
    .description = "The client needs it for every request. Its text never appears in the output of ``repr()``."};
const docstring kClientProxyDoc{
    .summary = "URL of the proxy that the client goes through, or ``None`` for no proxy."};
const docstring kClientCompressionDoc{
    .summary = "Whether the client compresses the body of the request.",
    .description = "Compression costs CPU time and it makes the request smaller."};
const docstring kClientObjectiveFormatDoc{.summary = "Format of the objective function in the request.",
                                          .description = "See :class:`~tolvane.ObjectiveFormat`."};
const docstring kClientWriteRequestDataDoc{
    .summary = "Path of the file that receives a copy of the request, or ``None`` to write none.",
    .description = "Use it to inspect what the client sends."};
const docstring kClientWriteResponseDataDoc{
    .summary = "Path of the file that receives a copy of the response, or ``None`` to write none."};
const docstring kClientParametersDoc{.summary = "Parameters that the client sends with every request."};
const docstring kClientAcceptableDegreesDoc{
    .summary = "Degrees of the polynomial that the solver accepts.",
    .description = ":func:`~tolvane.solve` reads it to decide the conversion of the model."};
// This text suits clients that ask the service on each read, as the D-Wave clients do. A client
// that keeps the version itself takes the next record, so that the documentation tells the reader
// whether the property costs a request.
const docstring kClientVersionRequestDoc{.summary = "Version of the service.",
                                         .description = "Reading this property sends a request to the service."};
const docstring kClientVersionHeldDoc{
    .summary = "Version of the API that the client speaks.",
    .description = "The client holds this text, so reading it sends no request."};

namespace {

// These are plain pointers to literals, so they are set before any of the records below is built.
const char* const kObjectiveArg = "The objective function that the solver minimizes.";
const char* const kConstraintArg = "The constraints that the solution must satisfy.";
const char* const kDryRunArg = "When ``True``, ask the service to check the request, and return ``None``.";
const char* const kRetryAfterDeleteArg =
    "When ``True``, delete a job that already finished and send the request again after the service refuses a new "
    "job. When ``False``, raise the error of the service instead.";
const char* const kDeleteAfterSolveArg =
    "When ``True``, delete the job from the service after the client reads the answer.";

// The first record of a set carries the summary and the description for the whole method. The
// others give argument texts only, so a general remark on solve belongs here.
const docstring kSolveS1{
    .summary = "Send the objective function and the constraints to the solver.",
    .description = "This method takes the polynomial that the solver accepts, so it runs no conversion of the model. "
                   "Use :func:`~tolvane.solve` to solve a model that needs a conversion. It returns the raw response "
                   "of the solver.",
    .args = {"self", kObjectiveArg, kDryRunArg}};
const docstring kSolveS2{.args = {"self", kObjectiveArg, kDryRunArg}};
const docstring kSolveS3{.args = {"self", kConstraintArg, kDryRunArg}};
const docstring kSolveS4{.args = {"self", kObjectiveArg, kConstraintArg, kDryRunArg}};
// The texts are copied from kSolveS1, which has to be built by then. Within one unit objects are
// initialised in the order of their definition, so this record must stay below kSolveS1.
const docstring kSolveD1{.summary = kSolveS1.summary,
                         .description = kSolveS1.description,
                         .args = {"self", kObjectiveArg, kDryRunArg, kRetryAfterDeleteArg, kDeleteAfterSolveArg}};
const docstring kSolveD2{.args = {"self", kObjectiveArg, kDryRunArg, kRetryAfterDeleteArg, kDeleteAfterSolveArg}};
const docstring kSolveD3{.args = {"self", kConstraintArg, kDryRunArg, kRetryAfterDeleteArg, kDeleteAfterSolveArg}};
const docstring kSolveD4{
    .args = {"self", kObjectiveArg, kConstraintArg, kDryRunArg, kRetryAfterDeleteArg, kDeleteAfterSolveArg}};

}  // namespace

// Each set holds pointers to its four records in overload order: the first two take an objective,
// the third constraints and the fourth both. The records must keep static lifetime. The second set
// describes the same overloads with the two extra flags for jobs.
const SolveDocs kSharedSolveDocs{&kSolveS1, &kSolveS2, &kSolveS3, &kSolveS4};
const SolveDocs kJobSolveDocs{&kSolveD1, &kSolveD2, &kSolveD3, &kSolveD4};

}  // namespace tolvane
