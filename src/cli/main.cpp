/*
 * Runs the command line on the standard streams, or as an MPI rank when MPI started it.
 */
#include "cli/cli.h"

#include <iostream>

#ifdef PELMORA_WITH_MPI
#include "cli/mpi_group.h"
#endif

int main(int argc, char** argv) {
#ifdef PELMORA_WITH_MPI
  if (pelmora::LaunchedByMpi()) return pelmora::RunCliUnderMpi(argc, argv);
#endif
  return pelmora::RunCli(argc, argv, std::cout, std::cerr);
}
