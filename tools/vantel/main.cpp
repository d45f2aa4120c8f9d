// vantel: look at and talk to the bus from the command line.

#include "commands.hpp"

#include <cstdio>
#include <cstring>

namespace vantel_tool {

const std::vector<command>& commands() {
    static const std::vector<command> table = {
        {"list", "vantel list [--wait SECONDS]",
         "the nodes the gateway knows, with the topics each publishes and subscribes to", run_list},
        {"echo", "vantel echo TOPIC [--count N] [--packed]",
         "print each document of TOPIC as one line of JSON; --packed prints the whole packet", run_echo},
        {"pub", "vantel pub TOPIC JSON [--rate HZ] [--count N]",
         "publish a JSON document on TOPIC, N times (default 1) at HZ per second (default 10)", run_pub},
        {"hz", "vantel hz TOPIC [--count N]", "print the rate and spread of arrivals of TOPIC once a second", run_hz},
        {"record", "vantel record FILE [TOPIC...] [--duration SECONDS] [--format bson|mcap]",
         "record packets with their times (every published topic when none is given)", run_record},
        {"play", "vantel play FILE [--speed X]", "replay a recording (either format) with its original spacing", run_play},
    };
    return table;
}

} // namespace vantel_tool

namespace {

void print_usage(std::FILE* out) {
    std::fprintf(out, "usage: vantel COMMAND [ARGS]\n\ncommands:\n");
    for (const auto& c : vantel_tool::commands()) std::fprintf(out, "  %-52s %s\n", c.usage, c.summary);
    std::fprintf(out, "\nThe tool joins the gateway at 127.0.0.1:$VANTEL_PORT (default 8374). 'vantel COMMAND --help' shows one command.\n"
                      "Exit status: 0 done, 1 no gateway or unreadable file, 2 wrong command line.\n");
}

bool wants_help(const std::vector<std::string>& words) {
    for (const auto& w : words)
        if (w == "--help" || w == "-h") return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        print_usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? vantel_tool::exit_usage : 0;
    }
    const std::vector<std::string> words(argv + 2, argv + argc);
    for (const auto& c : vantel_tool::commands()) {
        if (c.name != std::string(argv[1])) continue;
        if (wants_help(words)) {
            std::printf("usage: %s\n  %s\n", c.usage, c.summary);
            return 0;
        }
        try {
            vantel::register_signal_handlers();
            return c.run(words);
        } catch (const vantel_tool::usage_error& e) {
            std::fprintf(stderr, "vantel %s: %s\nusage: %s\n", c.name, e.what(), c.usage);
            return vantel_tool::exit_usage;
        }
    }
    std::fprintf(stderr, "vantel: unknown command '%s'\n", argv[1]);
    print_usage(stderr);
    return vantel_tool::exit_usage;
}
