/*
 * Summarises a recording: it loads the whole file, then walks the records once to count packets
 * per topic and note the first and last time. A file that does not load gives the loader's message
 * and a failure status, with nothing on standard output.
 */
#include "commands.hpp"
#include "recording.hpp"

#include <cstdio>
#include <map>

namespace vantel_tool {

namespace {

int run_info(const std::string& path) {
    std::string error;
    const auto file = load_recording(path, &error);
    if (!file) {
        std::fprintf(stderr, "vantel info: %s\n", error.c_str());
        return exit_failure;
    }
    std::map<std::string, size_t> counts;
    double first = 0, last = 0;
    for (size_t i = 0; i < file->size(); ++i) {
        const auto rec = *read_record((*file)[i].raw());
        if (i == 0) first = rec.time;
        // The duration is the last record's time minus the first's, in file order: times 0.5, 1
        // and 2.75 give 2.250 s. An empty recording or a single packet gives 0.
        last = rec.time;
        ++counts[rec.topic];
    }
    std::printf("file: %s\npackets: %zu\nduration: %.3f s\ntopics: %zu\n", path.c_str(), file->size(), last - first,
                counts.size());
    for (const auto& [topic, count] : counts) std::printf("  %s: %zu packets\n", topic.c_str(), count);
    return 0;
}

} // namespace

command add_info(CLI::App& tool) {
    auto path = std::make_shared<std::string>();
    CLI::App* app = tool.add_subcommand("info", "Show a recording's topics, packet counts and duration");
    app->add_option("file", *path, "A file written by vantel record")->required();
    app->footer("Exit status 1 when the file cannot be read, is not a recording or is cut short.");
    return {app, [path] { return run_info(*path); }};
}

} // namespace vantel_tool
