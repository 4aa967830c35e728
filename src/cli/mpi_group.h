#pragma once
// The command-line program as an MPI job: `pelmora trace` and `pelmora genfit` started by mpirun
// or srun share their rays among the ranks, and rank 0 writes every output. Built only when MPI
// is found.

namespace pelmora {

/// Whether mpirun or srun started this process (their environment names the rank).
[[nodiscard]] bool LaunchedByMpi();

/// Runs the command line as one rank of the job: MPI started and ended around it. Every rank runs
/// rank 0's command line on rank 0's inputs: rank 0 reads every file and hands the bytes on, the
/// others read nothing of their own. Every rank runs trace, genfit and envelope; the other
/// commands run on rank 0 alone. Rank 0 prints; another rank prints only a failure of its own,
/// which ends the whole job. Every rank ends with rank 0's status. SIGTERM (what mpirun makes of
/// Ctrl-C) stops a run as Ctrl-C stops it alone.
int RunCliUnderMpi(int argc, char** argv);

} // namespace pelmora
