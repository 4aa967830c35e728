#pragma once
// The command-line program as an MPI job: `pelmora trace` and `pelmora genfit` started by mpirun
// or srun share their rays among the ranks, and rank 0 writes every output. Built only when MPI
// is found.

namespace pelmora {

/// Whether mpirun or srun started this process (their environment names the rank).
[[nodiscard]] bool LaunchedByMpi();

/// Runs the command line as one rank of the job: MPI started and ended around it. Every rank
/// runs trace, genfit and envelope; the other commands run on rank 0 alone. Rank 0 prints; another
/// rank prints only its own failure. A failure on any rank ends the whole job with its status.
int RunCliUnderMpi(int argc, char** argv);

} // namespace pelmora
