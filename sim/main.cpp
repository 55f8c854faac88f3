// tambrixole-sim: the instrument on a pty. See --help.
#include <string>
#include <vector>

#include "program.h"

int main(int argc, char** argv) { return sim::run_program(std::vector<std::string>(argv + 1, argv + argc)); }
