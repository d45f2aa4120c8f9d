#include "commands.hpp"

#include <cstdio>

namespace vantel_tool {

int run_echo(const std::vector<std::string>& words) {
    arguments args(words, {"--packed"});
    args.only({"--count", "--packed"});
    if (args.positional().size() != 1) throw usage_error("echo needs exactly one TOPIC");
    const double count = args.number("--count", 0);

    auto node = join_gateway("vantel-echo");
    if (!node) return exit_no_gateway;
    double printed = 0;
    auto sub = node->subscribe(
        args.positional()[0],
        [&](const vantel::bson& doc, void*) {
            if (count > 0 && printed >= count) return;
            std::printf("%s\n", to_json(doc.raw()).c_str());
            std::fflush(stdout);
            ++printed;
        },
        nullptr);
    sub->set_send_packed(args.has("--packed"));
    while (!vantel::should_exit() && !(count > 0 && printed >= count))
        spin_for(std::chrono::milliseconds(100), [&] { return count > 0 && printed >= count; });
    return 0;
}

} // namespace vantel_tool
