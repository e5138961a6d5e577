// ulvo-plugin-probe PATH: describes one plug-in file for the player's plug-in catalogue and prints the result as one
// JSON text on standard output. It runs in a process of its own, so that a plug-in that crashes or hangs while it
// loads takes only this helper down.
#include "plugins/plugin_catalog.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ulvo-plugin-probe PATH\n");
        return 2;
    }
    const std::string reply = vst::ProbeReplyText(argv[1]);
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    std::fflush(stdout);
    return 0;
}
