#pragma once
// The Gurobi parameter catalogue: every optimizer parameter a client may set, in catalogue
// order (log_to_console first, then the others in ascending byte order of their names), with
// its library name and value kind. The record, the application step and the text forms all
// walk this one list.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessra {

/// The six value kinds and the type each is held as.
namespace gurobi_kind {
using Bool = bool;
using Int = std::int32_t;
using Double = double;
using String = std::string;
using Path = std::filesystem::path;
using Seconds = std::chrono::duration<double>;
}  // namespace gurobi_kind

// X(python_name, "LibraryName", Kind) for the 176 parameters, in catalogue order.
#define TESSRA_GUROBI_PARAMETERS(X) \
  X(log_to_console, "LogToConsole", Bool) \
  X(agg_fill, "AggFill", Int) \
  X(aggregate, "Aggregate", Int) \
  X(bar_conv_tol, "BarConvTol", Double) \
  X(bar_correctors, "BarCorrectors", Int) \
  X(bar_homogeneous, "BarHomogeneous", Int) \
  X(bar_iter_limit, "BarIterLimit", Int) \
  X(bar_order, "BarOrder", Int) \
  X(bar_qcp_conv_tol, "BarQCPConvTol", Double) \
  X(best_bd_stop, "BestBdStop", Double) \
  X(best_obj_stop, "BestObjStop", Double) \
  X(bqp_cuts, "BQPCuts", Int) \
  X(branch_dir, "BranchDir", Int) \
  X(clique_cuts, "CliqueCuts", Int) \
  X(cloud_access_id, "CloudAccessID", String) \
  X(cloud_host, "CloudHost", String) \
  X(cloud_pool, "CloudPool", String) \
  X(cloud_secret_key, "CloudSecretKey", String) \
  X(compute_server, "ComputeServer", String) \
  X(concurrent_jobs, "ConcurrentJobs", Int) \
  X(concurrent_method, "ConcurrentMethod", Int) \
  X(concurrent_mip, "ConcurrentMIP", Int) \
  X(cover_cuts, "CoverCuts", Int) \
  X(crossover, "Crossover", Int) \
  X(crossover_basis, "CrossoverBasis", Int) \
  X(cs_app_name, "CSAppName", String) \
  X(cs_auth_token, "CSAuthToken", String) \
  X(cs_batch_mode, "CSBatchMode", Int) \
  X(cs_client_log, "CSClientLog", Int) \
  X(cs_group, "CSGroup", String) \
  X(cs_idle_timeout, "CSIdleTimeout", Int) \
  X(cs_manager, "CSManager", String) \
  X(cs_priority, "CSPriority", Int) \
  X(cs_queue_timeout, "CSQueueTimeout", Double) \
  X(cs_router, "CSRouter", String) \
  X(csapi_access_id, "CSAPIAccessID", String) \
  X(csapi_secret, "CSAPISecret", String) \
  X(cstls_insecure, "CSTLSInsecure", Int) \
  X(cut_agg_passes, "CutAggPasses", Int) \
  X(cut_passes, "CutPasses", Int) \
  X(cutoff, "Cutoff", Double) \
  X(cuts, "Cuts", Int) \
  X(degen_moves, "DegenMoves", Int) \
  X(disconnected, "Disconnected", Int) \
  X(display_interval, "DisplayInterval", Int) \
  X(distributed_mip_jobs, "DistributedMIPJobs", Int) \
  X(dual_implied_cuts, "DualImpliedCuts", Int) \
  X(dual_reductions, "DualReductions", Int) \
  X(feas_relax_big_m, "FeasRelaxBigM", Double) \
  X(feasibility_tol, "FeasibilityTol", Double) \
  X(flow_cover_cuts, "FlowCoverCuts", Int) \
  X(flow_path_cuts, "FlowPathCuts", Int) \
  X(func_max_val, "FuncMaxVal", Double) \
  X(func_nonlinear, "FuncNonlinear", Int) \
  X(func_piece_error, "FuncPieceError", Double) \
  X(func_piece_length, "FuncPieceLength", Double) \
  X(func_piece_ratio, "FuncPieceRatio", Double) \
  X(func_pieces, "FuncPieces", Int) \
  X(gomory_passes, "GomoryPasses", Int) \
  X(gub_cover_cuts, "GUBCoverCuts", Int) \
  X(heuristics, "Heuristics", Double) \
  X(ignore_names, "IgnoreNames", Int) \
  X(iis_method, "IISMethod", Int) \
  X(implied_cuts, "ImpliedCuts", Int) \
  X(improve_start_gap, "ImproveStartGap", Double) \
  X(improve_start_nodes, "ImproveStartNodes", Double) \
  X(improve_start_time, "ImproveStartTime", Double) \
  X(inf_proof_cuts, "InfProofCuts", Int) \
  X(inf_unbd_info, "InfUnbdInfo", Int) \
  X(int_feas_tol, "IntFeasTol", Double) \
  X(integrality_focus, "IntegralityFocus", Int) \
  X(iteration_limit, "IterationLimit", Double) \
  X(job_id, "JobID", String) \
  X(json_sol_detail, "JSONSolDetail", Int) \
  X(lazy_constraints, "LazyConstraints", Int) \
  X(lift_project_cuts, "LiftProjectCuts", Int) \
  X(log_file, "LogFile", Path) \
  X(lp_warm_start, "LPWarmStart", Int) \
  X(markowitz_tol, "MarkowitzTol", Double) \
  X(mem_limit, "MemLimit", Double) \
  X(method, "Method", Int) \
  X(min_rel_nodes, "MinRelNodes", Int) \
  X(mip_focus, "MIPFocus", Int) \
  X(mip_gap, "MIPGap", Double) \
  X(mip_gap_abs, "MIPGapAbs", Double) \
  X(mip_sep_cuts, "MIPSepCuts", Int) \
  X(miqcp_method, "MIQCPMethod", Int) \
  X(mir_cuts, "MIRCuts", Int) \
  X(mixing_cuts, "MixingCuts", Int) \
  X(mod_k_cuts, "ModKCuts", Int) \
  X(multi_obj_method, "MultiObjMethod", Int) \
  X(multi_obj_pre, "MultiObjPre", Int) \
  X(network_alg, "NetworkAlg", Int) \
  X(network_cuts, "NetworkCuts", Int) \
  X(nlp_heur, "NLPHeur", Int) \
  X(no_rel_heur_time, "NoRelHeurTime", Double) \
  X(no_rel_heur_work, "NoRelHeurWork", Double) \
  X(no_rel_heuristic, "NoRelHeuristic", Int) \
  X(node_limit, "NodeLimit", Double) \
  X(node_method, "NodeMethod", Int) \
  X(nodefile_dir, "NodefileDir", Path) \
  X(nodefile_start, "NodefileStart", Double) \
  X(non_convex, "NonConvex", Int) \
  X(norm_adjust, "NormAdjust", Int) \
  X(numeric_focus, "NumericFocus", Int) \
  X(obbt, "OBBT", Int) \
  X(obj_number, "ObjNumber", Int) \
  X(obj_scale, "ObjScale", Double) \
  X(optimality_tol, "OptimalityTol", Double) \
  X(output_flag, "OutputFlag", Int) \
  X(partition_place, "PartitionPlace", Int) \
  X(perturb_value, "PerturbValue", Double) \
  X(pool_gap, "PoolGap", Double) \
  X(pool_gap_abs, "PoolGapAbs", Double) \
  X(pool_search_mode, "PoolSearchMode", Int) \
  X(pool_solutions, "PoolSolutions", Int) \
  X(pre_crush, "PreCrush", Int) \
  X(pre_dep_row, "PreDepRow", Int) \
  X(pre_dual, "PreDual", Int) \
  X(pre_miqcp_form, "PreMIQCPForm", Int) \
  X(pre_passes, "PrePasses", Int) \
  X(pre_q_linearize, "PreQLinearize", Int) \
  X(pre_sparsify, "PreSparsify", Int) \
  X(presolve, "Presolve", Int) \
  X(proj_implied_cuts, "ProjImpliedCuts", Int) \
  X(psd_cuts, "PSDCuts", Int) \
  X(psd_tol, "PSDTol", Double) \
  X(pump_passes, "PumpPasses", Int) \
  X(qcp_dual, "QCPDual", Int) \
  X(quad, "Quad", Int) \
  X(record, "Record", Int) \
  X(relax_lift_cuts, "RelaxLiftCuts", Int) \
  X(result_file, "ResultFile", Path) \
  X(rins, "RINS", Int) \
  X(rlt_cuts, "RLTCuts", Int) \
  X(scale_flag, "ScaleFlag", Int) \
  X(scenario_number, "ScenarioNumber", Int) \
  X(seed, "Seed", Int) \
  X(server_password, "ServerPassword", String) \
  X(server_timeout, "ServerTimeout", Int) \
  X(sift_method, "SiftMethod", Int) \
  X(sifting, "Sifting", Int) \
  X(simplex_pricing, "SimplexPricing", Int) \
  X(soft_mem_limit, "SoftMemLimit", Double) \
  X(sol_files, "SolFiles", String) \
  X(solution_limit, "SolutionLimit", Int) \
  X(solution_number, "SolutionNumber", Int) \
  X(solution_target, "SolutionTarget", Int) \
  X(start_node_limit, "StartNodeLimit", Int) \
  X(start_number, "StartNumber", Int) \
  X(strong_cg_cuts, "StrongCGCuts", Int) \
  X(sub_mip_cuts, "SubMIPCuts", Int) \
  X(sub_mip_nodes, "SubMIPNodes", Int) \
  X(symmetry, "Symmetry", Int) \
  X(thread_limit, "ThreadLimit", Int) \
  X(threads, "Threads", Int) \
  X(time_limit, "TimeLimit", Seconds) \
  X(tune_cleanup, "TuneCleanup", Double) \
  X(tune_criterion, "TuneCriterion", Int) \
  X(tune_dynamic_jobs, "TuneDynamicJobs", Int) \
  X(tune_jobs, "TuneJobs", Int) \
  X(tune_metric, "TuneMetric", Int) \
  X(tune_output, "TuneOutput", Int) \
  X(tune_results, "TuneResults", Int) \
  X(tune_target_mip_gap, "TuneTargetMIPGap", Double) \
  X(tune_target_time, "TuneTargetTime", Double) \
  X(tune_time_limit, "TuneTimeLimit", Seconds) \
  X(tune_trials, "TuneTrials", Int) \
  X(update_mode, "UpdateMode", Int) \
  X(username, "Username", String) \
  X(var_branch, "VarBranch", Int) \
  X(work_limit, "WorkLimit", Double) \
  X(worker_password, "WorkerPassword", String) \
  X(worker_pool, "WorkerPool", String) \
  X(zero_half_cuts, "ZeroHalfCuts", Int) \
  X(zero_obj_nodes, "ZeroObjNodes", Int)

/// Number of catalogued parameters.
inline constexpr std::size_t kGurobiParameterCount = 0
#define TESSRA_GUROBI_COUNT(name, lib, kind) +1
    TESSRA_GUROBI_PARAMETERS(TESSRA_GUROBI_COUNT);
#undef TESSRA_GUROBI_COUNT

}  // namespace tessra
