/*
 * Parses the command line into a Config and runs a Server with it, turning a usage error into exit
 * code 2 and other standard exceptions into 1.
 */
#include <csignal>
#include <cstdio>

#include "Options.h"
#include "Server.h"

int main(int argc, char** argv) {
    using namespace bmcsim;
    // Writing to a closed connection then fails with an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = [](int) { gSizeSwitches++; };
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
    try {
        Config cfg;
        if (!ParseCommandLine(argc, argv, cfg)) return 0;
        Server server(std::move(cfg));
        return server.run();
    } catch (const UsageError& e) {
        fprintf(stderr, "bmcsim: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        fprintf(stderr, "bmcsim: %s\n", e.what());
        return 1;
    }
}
