#include "cli/mpi_group.h"

#include <mpi.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_support.h"
#include "util/process_group.h"

namespace pelmora {
namespace {

class MpiGroup : public ProcessGroup {
public:
  MpiGroup() {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    MPI_Comm local;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &local);
    MPI_Comm_size(local, &localSize_);
    MPI_Comm_free(&local);
  }
  [[nodiscard]] int Rank() const override { return rank_; }
  [[nodiscard]] int Size() const override { return size_; }
  [[nodiscard]] int LocalSize() const override { return localSize_; }

  std::vector<std::vector<std::uint8_t>> Gather(const std::vector<std::uint8_t>& mine) override {
    // A chunk's results are a few megabytes at most; more than an int can count ends the job
    // rather than losing rays.
    if (mine.size() > std::size_t(INT_MAX)) {
      std::cerr << "pelmora (rank " << rank_ << "): a chunk's results exceed 2 GB\n";
      MPI_Abort(MPI_COMM_WORLD, 1);
    }
    int count = int(mine.size());
    std::vector<int> counts(IsRoot() ? std::size_t(size_) : 0);
    MPI_Gather(&count, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::vector<int> displacements(counts.size());
    long long total = 0;
    for (std::size_t r = 0; r < counts.size(); ++r) {
      displacements[r] = int(total);
      total += counts[r];
    }
    if (total > INT_MAX) {
      std::cerr << "pelmora: a chunk's results exceed 2 GB\n";
      MPI_Abort(MPI_COMM_WORLD, 1);
    }
    std::vector<std::uint8_t> all(static_cast<std::size_t>(total));
    MPI_Gatherv(mine.data(), count, MPI_BYTE, all.data(), counts.data(), displacements.data(), MPI_BYTE, 0,
                MPI_COMM_WORLD);
    std::vector<std::vector<std::uint8_t>> parts;
    for (std::size_t r = 0; r < counts.size(); ++r)
      parts.emplace_back(all.begin() + displacements[r], all.begin() + displacements[r] + counts[r]);
    return parts;
  }

  int Broadcast(int value) override {
    MPI_Bcast(&value, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return value;
  }

private:
  int rank_ = 0, size_ = 1, localSize_ = 1;
};

// The subcommand: the first argument that is not an option.
std::string Subcommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') return argv[i];
  return {};
}

} // namespace

bool LaunchedByMpi() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
    if (std::getenv(name)) return true;
  return false;
}

int RunCliUnderMpi(int argc, char** argv) {
  int provided = 0;
  // Only the main thread of a rank calls MPI; the tracing threads do not.
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  int status = 0;
  {
    MpiGroup group;
    const std::string command = Subcommand(argc, argv);
    const bool shared = command == "trace" || command == "genfit" || command == "envelope";
    SetCliProcessGroup(&group);
    if (group.IsRoot()) {
      status = RunCli(argc, argv, std::cout, std::cerr);
    } else if (shared) {
      std::ostringstream out, err;
      status = RunCli(argc, argv, out, err);
      if (status != 0 && status != 130) std::cerr << "pelmora (rank " << group.Rank() << "): " << err.str();
    }
    SetCliProcessGroup(nullptr);
    // A rank that fails alone would leave the others waiting for it.
    if (status != 0 && status != 130 && group.Size() > 1) MPI_Abort(MPI_COMM_WORLD, status);
  }
  MPI_Finalize();
  return status;
}

} // namespace pelmora
