// vantel: look at and talk to the bus from the command line.

#include "commands.hpp"
#include "completion.hpp"

#include <cstdio>
#include <iostream>

namespace {

const char* const footer_text =
    "The tool joins the gateway at 127.0.0.1, port $VANTEL_PORT (default 8374).\n"
    "'vantel help COMMAND' or 'vantel COMMAND --help' shows one command.\n"
    "Options take their value as '--count 1', '--count=1' or '-n 1'.\n"
    "Exit status: 0 done, 1 no gateway (\"Could not connect to the vantel gateway\"), an unreadable file or\n"
    "a refused command, 2 wrong command line.";

// A wrong command line: the parser's message, then where the usage is, on standard error.
int usage_failure(const std::string& message, const CLI::App* app) {
    std::fprintf(stderr, "vantel: %s\nRun '%s --help' for usage.\n", message.c_str(),
                 app->get_parent() ? ("vantel " + app->get_name()).c_str() : "vantel");
    return vantel_tool::exit_usage;
}

// Null when the subcommand given is not in the list, as with help and completion; `main` deals
// with those two before it calls this.
const vantel_tool::command* chosen(const std::vector<vantel_tool::command>& commands) {
    for (const auto& c : commands)
        if (c.app->parsed()) return &c;
    return nullptr;
}

// The filter form of `get_subcommands` looks through the registered commands, parsed or not, which
// is what help and the error messages need. The loop returns the first match.
const CLI::App* find_command(const CLI::App& tool, const std::string& name) {
    for (const CLI::App* c : tool.get_subcommands([&](const CLI::App* a) { return a->get_name() == name; })) return c;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    // Line buffering even when standard output is a pipe or a file, so that lines appear as they
    // are finished; it has to be set before anything is written.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    CLI::App tool{"vantel: look at and talk to the bus from the command line.", "vantel"};
    tool.set_version_flag("--version", "vantel " PELLAR_VERSION);
    tool.footer(footer_text);
    // Exactly one subcommand is required, which is why `chosen` finds one further down once help
    // and completion are out of the way.
    tool.require_subcommand(1);
    const std::vector<vantel_tool::command> commands = {
        vantel_tool::add_list(tool),  vantel_tool::add_topics(tool), vantel_tool::add_echo(tool),
        vantel_tool::add_pub(tool),   vantel_tool::add_hz(tool),     vantel_tool::add_bw(tool),
        vantel_tool::add_delay(tool), vantel_tool::add_record(tool), vantel_tool::add_play(tool),
        vantel_tool::add_info(tool),  vantel_tool::add_estop(tool),  vantel_tool::add_stop(tool),
    };
    std::string help_topic;
    CLI::App* help = tool.add_subcommand("help", "Show the usage of the tool or of one COMMAND");
    help->add_option("command", help_topic, "A command name");
    // The empty group keeps this command out of the help listing.
    CLI::App* completion = tool.add_subcommand("completion", "Print the bash completion script")->group("");

    if (argc < 2) {
        std::cerr << tool.help();
        return vantel_tool::exit_usage;
    }
    // Help and version requests are exceptions derived from `ParseError`, so their handlers must
    // come first; otherwise `--help` would be reported as a wrong command line.
    try {
        tool.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << tool.help(); // that of the command named, when there is one
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        // Without a filter this gives the subcommands parsed so far, so the error can point to the
        // help of the command it arose in.
        const std::vector<CLI::App*> named = tool.get_subcommands();
        const CLI::App* failed = named.empty() ? &tool : named.front();
        // With no command recognised and a first word that is neither an option nor a known name,
        // the word itself is the mistake: `vantel ecko` is answered with "unknown command 'ecko'"
        // and not with the parser's own message.
        if (failed == &tool && argv[1][0] != '-' && find_command(tool, argv[1]) == nullptr)
            return usage_failure(std::string("unknown command '") + argv[1] + "'", &tool);
        return usage_failure(e.what(), failed);
    }

    if (help->parsed()) {
        if (help_topic.empty()) {
            // While "help" counts as parsed, `tool.help()` would describe that subcommand;
            // clearing the parse results brings back the top level.
            tool.clear(); // the tool's own help, not that of "help"
            std::cout << tool.help();
            return 0;
        }
        const CLI::App* topic = find_command(tool, help_topic);
        // The completion command is hidden from the listing, so asking for its help is answered as
        // for an unknown name.
        if (topic == nullptr || topic == completion)
            return usage_failure("unknown command '" + help_topic + "'", &tool);
        std::cout << topic->help("vantel");
        return 0;
    }
    if (completion->parsed()) {
        std::cout << vantel_tool::bash_completion(tool);
        return 0;
    }
    const vantel_tool::command* c = chosen(commands);
    // Some mistakes show up only when the command runs, such as a malformed echo filter; they end
    // with the same message form and exit status as a parse error.
    try {
        vantel::register_signal_handlers();
        return c->run();
    } catch (const vantel_tool::usage_error& e) {
        return usage_failure(e.what(), c->app);
    }
}
