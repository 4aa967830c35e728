#include "cli/cli.h"

#include <iostream>

int main(int argc, char** argv) {
  return pelmora::RunCli(argc, argv, std::cout, std::cerr);
}
