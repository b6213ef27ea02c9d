// quorvane-cli: the headless client. See README, "The command-line client".

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli/cli_app.h"
#include "platform/allocator.h"

int main(int argc, char** argv)
{
    using namespace qrv;
    ConfigureAllocator();
    StopRelay stop;
    const SignalWatcher signals(stop);
    const char* term = std::getenv("TERM");
    // The bar is redrawn in place only when standard error is a terminal and TERM is not 'dumb';
    // an unset TERM still counts as a terminal.
    const bool terminal = ::isatty(STDERR_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0);
    CliIo io{std::cin, std::cout, std::cerr, terminal};
    // argv[0] is dropped, so RunCli gets only the words after the program name.
    return RunCli(std::vector<std::string>(argv + 1, argv + argc), io, stop);
}
