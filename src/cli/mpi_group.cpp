#include "cli/mpi_group.h"

#include "cli/cli.h"
#include "cli/cli_support.h"
#include "util/fileio.h"
#include "util/process_group.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mpi.h>
#include <sstream>
#include <string>
#include <vector>

namespace pelmora {
namespace {

// Bytes from the root to every process, in pieces an int can count.
void BroadcastBytes(std::vector<std::uint8_t>& bytes, int rank) {
  std::uint64_t size = bytes.size();
  MPI_Bcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
  if (rank != 0) bytes.resize(std::size_t(size));
  constexpr std::uint64_t kPiece = std::uint64_t(1) << 30;
  for (std::uint64_t at = 0; at < size; at += kPiece)
    MPI_Bcast(bytes.data() + at, int(std::min(kPiece, size - at)), MPI_BYTE, 0, MPI_COMM_WORLD);
}

// The processes of the job. The root reads every input and records it; before each exchange it
// hands what it read since the last one to the others, which replay it: they read nothing of
// their own, so that they trace the root's system, settings and rays whatever their own
// machines hold. A message: an end flag, the root's exit status, then the inputs.
class MpiGroup : public ProcessGroup {
public:
  MpiGroup() {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    MPI_Comm local = MPI_COMM_NULL;
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &local);
    MPI_Comm_size(local, &localSize_);
    MPI_Comm_free(&local);
    if (rank_ == 0)
      log_ = std::make_unique<InputLog>(InputLog::Mode::Record);
    else
      log_ = std::make_unique<InputLog>(
          InputLog::Mode::Replay, [this] { Refill(); },
          [this](const std::string& why) {
            std::cerr << "pelmora (rank " << rank_ << "): " << why << "\n";
            MPI_Abort(MPI_COMM_WORLD, 1);
          });
  }
  [[nodiscard]] int Rank() const override { return rank_; }
  [[nodiscard]] int Size() const override { return size_; }
  [[nodiscard]] int LocalSize() const override { return localSize_; }
  [[nodiscard]] InputLog& log() { return *log_; }
  [[nodiscard]] bool ended() const { return ended_; }
  [[nodiscard]] int rootStatus() const { return rootStatus_; }

  /// The root: the inputs read since the last message, with the end flag and status.
  void Send(bool end, int status) {
    std::vector<std::uint8_t> message;
    AppendBytes(message, std::uint8_t(end ? 1 : 0));
    AppendBytes(message, std::int32_t(status));
    const std::vector<std::uint8_t> inputs = log_->TakeNew();
    message.insert(message.end(), inputs.begin(), inputs.end());
    BroadcastBytes(message, rank_);
  }
  /// The others: the root's next message.
  void Receive() {
    std::vector<std::uint8_t> message;
    BroadcastBytes(message, rank_);
    std::size_t pos = 0;
    std::uint8_t end = 0;
    std::int32_t status = 0;
    if (!ReadBytes(message, pos, end) || !ReadBytes(message, pos, status) ||
        !log_->Append(
            std::vector<std::uint8_t>(message.begin() + std::ptrdiff_t(pos), message.end()))) {
      std::cerr << "pelmora (rank " << rank_ << "): the root's inputs arrived damaged\n";
      MPI_Abort(MPI_COMM_WORLD, 1);
    }
    ended_ = end != 0;
    rootStatus_ = status;
    ++received_;
  }

  std::vector<std::vector<std::uint8_t>> Gather(const std::vector<std::uint8_t>& mine) override {
    Exchange();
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
    MPI_Gatherv(mine.data(), count, MPI_BYTE, all.data(), counts.data(), displacements.data(),
                MPI_BYTE, 0, MPI_COMM_WORLD);
    std::vector<std::vector<std::uint8_t>> parts;
    for (std::size_t r = 0; r < counts.size(); ++r)
      parts.emplace_back(all.begin() + displacements[r],
                         all.begin() + displacements[r] + counts[r]);
    return parts;
  }

  int Broadcast(int value) override {
    Exchange();
    MPI_Bcast(&value, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return value;
  }

private:
  // Message m holds what the root read between its exchanges m-1 and m (the last, sent at the
  // end, what it read after its last exchange). Another process has it before its own exchange m,
  // or fetches it earlier when its record runs out in between.
  void Exchange() {
    ++exchanges_;
    if (IsRoot()) return Send(false, 0);
    while (received_ < exchanges_)
      Receive();
    if (ended_) {
      std::cerr << "pelmora (rank " << rank_ << "): the root ended where this process went on\n";
      MPI_Abort(MPI_COMM_WORLD, 1);
    }
  }
  void Refill() {
    if (received_ < exchanges_ + 1) Receive();
  }

  int rank_ = 0, size_ = 1, localSize_ = 1;
  std::unique_ptr<InputLog> log_;
  long exchanges_ = 0, received_ = 0;
  bool ended_ = false;
  int rootStatus_ = 0;
};

// The command line as the root gave it, at every process.
std::vector<std::string> RootArguments(int argc, char** argv, int rank) {
  std::vector<std::uint8_t> bytes;
  if (rank == 0)
    for (int i = 0; i < argc; ++i)
      bytes.insert(bytes.end(), argv[i], argv[i] + std::strlen(argv[i]) + 1);
  BroadcastBytes(bytes, rank);
  std::vector<std::string> args;
  std::string current;
  for (const std::uint8_t c : bytes) {
    if (c == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += char(c);
    }
  }
  return args;
}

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
    // Every process runs the root's command line on the root's inputs.
    std::vector<std::string> args = RootArguments(argc, argv, group.Rank());
    std::vector<char*> pointers;
    pointers.reserve(args.size() + 1);
    for (std::string& a : args)
      pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const int count = int(args.size());
    const std::string command = Subcommand(count, pointers.data());
    const bool shared = command == "trace" || command == "genfit" || command == "envelope";
    SetCliProcessGroup(&group);
    // mpirun turns Ctrl-C into SIGTERM for every rank: the run stops as it does alone.
    InterruptGuard::AlsoOnTerminate(true);
    SetInputLog(&group.log());
    if (group.IsRoot()) {
      status = RunCli(count, pointers.data(), std::cout, std::cerr);
      // The others end with it: they are told its status.
      group.Send(true, status);
    } else {
      // Nothing to do until the root has read its inputs (or has ended).
      group.Receive();
      if (!group.ended() && shared) {
        std::ostringstream out, err;
        const int mine = RunCli(count, pointers.data(), out, err);
        // The root's next message ends the job, unless this process stopped short of it.
        if (!group.ended()) group.Receive();
        const bool failed = mine != 0 && mine != 130 && mine != group.rootStatus();
        if (failed || !group.ended()) {
          std::cerr << "pelmora (rank " << group.Rank() << "): "
                    << (failed ? err.str()
                               : std::string("the root went on where this process ended\n"));
          MPI_Abort(MPI_COMM_WORLD, failed ? mine : 1);
        }
      }
      while (!group.ended())
        group.Receive();
      // Each process ends as the root did; the root has said why.
      status = group.rootStatus();
    }
    SetInputLog(nullptr);
    SetCliProcessGroup(nullptr);
  }
  MPI_Finalize();
  return status;
}

} // namespace pelmora
