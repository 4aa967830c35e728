#pragma once
// The command-line program: subcommands over the engine, output to the given streams.

#include <iosfwd>

namespace pelmora {

/// Runs the command line; returns the process exit status.
int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err);

} // namespace pelmora
