/*
 * Writes a bash completion script by walking the CLI11 parser. For each visible subcommand it
 * emits one case branch that sets shell variables: the options, those that take a value, and the
 * kinds of the positionals. option_words and positional_kinds produce these strings, and a fixed
 * tail of shell code, the same for all commands, picks the completions from them.
 */
#include "completion.hpp"

#include <sstream>

namespace vantel_tool {

namespace {

// The values an option takes from a fixed set ("{bson,mcap}" in its type), space separated.
std::string choices(const CLI::Option& option) {
    // A type name without a pair of braces yields an empty string, which option_words takes as no
    // fixed choices.
    const std::string type = option.get_type_name();
    const size_t open = type.find('{'), close = type.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open) return "";
    std::string words = type.substr(open + 1, close - open - 1);
    for (char& c : words)
        if (c == ',') c = ' ';
    return words;
}

// Options of one command as completion words, those that take a value, and a bash case
// pattern per option with fixed choices or a file for its value.
void option_words(const CLI::App& app, std::string* all, std::string* valued, std::string* choice_cases) {
    for (const CLI::Option* o : app.get_options()) {
        if (o->get_positional()) continue;
        std::string names, pattern;
        for (const auto& n : o->get_snames()) names += " -" + n;
        for (const auto& n : o->get_lnames()) names += " --" + n;
        for (const auto& n : o->get_snames()) pattern += (pattern.empty() ? "-" : "|-") + n;
        for (const auto& n : o->get_lnames()) pattern += (pattern.empty() ? "--" : "|--") + n;
        *all += names;
        // Flags expect no value and stay out of this list. The script uses it to tell an option's
        // value from a positional, so a flag listed here would make it skip the word that follows.
        if (o->get_expected_max() > 0) *valued += names;
        const std::string words = choices(*o);
        if (!words.empty())
            *choice_cases += " " + pattern + ") words=\"" + words + "\" ;;";
        else if (o->check_lname("file"))
            *choice_cases += " " + pattern + ") files=1 ;;";
    }
}

// What each positional completes to: "file", "topic" or "command"; the last one repeats.
std::string positional_kinds(const CLI::App& app) {
    // Keeps the order of the parser's positionals, because the script picks the kind by position.
    std::string kinds;
    for (const CLI::Option* o : app.get_options([](const CLI::Option* o) { return o->get_positional(); })) {
        const std::string name = o->get_name();
        // rfind with position 0 tests for a prefix, so topic and topics both match.
        kinds += name.rfind("topic", 0) == 0 ? " topic"
            : name == "file"                 ? " file"
            : name == "command"              ? " command"
                                             : " none";
    }
    return kinds;
}

} // namespace

std::string bash_completion(const CLI::App& tool) {
    std::ostringstream out;
    std::string commands;
    // _vantel_topics runs the tool itself, under the name typed on the command line. From its list
    // output it keeps the lines starting with "  publishes: ", puts each topic on its own line,
    // drops (none) and removes duplicates.
    out << "# bash completion for vantel, made by 'vantel completion'\n"
           "_vantel_topics() {\n"
           "    \"${COMP_WORDS[0]}\" list --wait 0.3 2>/dev/null | sed -n 's/^  publishes: //p' | tr ' ' '\\n' |\n"
           "        grep -v '^(none)$' | sort -u\n"
           "}\n"
           "_vantel() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} opts valued kinds words files\n"
           "    case ${COMP_WORDS[1]} in\n";
    // CLI11 hides a subcommand whose group is empty from the help; such commands are left out here
    // too.
    for (const CLI::App* app : tool.get_subcommands([](const CLI::App* a) { return !a->get_group().empty(); })) {
        commands += " " + app->get_name();
        // Declared inside the loop so that one command's options do not carry over to the next.
        std::string all, valued, choice_cases;
        option_words(*app, &all, &valued, &choice_cases);
        out << "    " << app->get_name() << ") opts=\"" << all << "\" valued=\"" << valued << "\" kinds=\""
            << positional_kinds(*app) << "\"";
        // An inner case on the previous word sets words or files when that word is an option with
        // fixed choices or a file. Without such options it is left out.
        if (!choice_cases.empty()) out << "\n        case $prev in" << choice_cases << " esac";
        out << " ;;\n";
    }
    // The order of the tests matters. Options with choices or a file are also in $valued, so words
    // and files must be handled before the $valued test, which returns no completions. Positionals
    // come last: counting starts at word 2, after the command, and skips options and their values.
    // With the kinds "topic file" and two positionals already typed, n is 2, list[2] is unset and
    // the last kind, file, is used again. The command names serve twice, for the first word and
    // for a positional of kind command.
    out << "    esac\n"
           "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
           "        COMPREPLY=($(compgen -W \""
        << commands
        << " --help --version\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    if [ -n \"$words\" ]; then\n"
           "        COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    if [ -n \"$files\" ]; then\n"
           "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    case \" $valued \" in *\" $prev \"*) COMPREPLY=(); return ;; esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    # Which positional the word is: words before it that are neither options nor their values.\n"
           "    local i n=0 word\n"
           "    for ((i = 2; i < COMP_CWORD; i++)); do\n"
           "        word=${COMP_WORDS[i]}\n"
           "        [[ $word == -* ]] && continue\n"
           "        case \" $valued \" in *\" ${COMP_WORDS[i-1]} \"*) continue ;; esac\n"
           "        n=$((n + 1))\n"
           "    done\n"
           "    local list=($kinds) kind\n"
           "    [ ${#list[@]} -eq 0 ] && return\n"
           "    kind=${list[n]:-${list[${#list[@]}-1]}}\n"
           "    case $kind in\n"
           "    file) COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n"
           "    topic) COMPREPLY=($(compgen -W \"$(_vantel_topics)\" -- \"$cur\")) ;;\n"
           "    command) COMPREPLY=($(compgen -W \""
        << commands
        << "\" -- \"$cur\")) ;;\n"
           "    esac\n"
           "}\n"
           "complete -o filenames -F _vantel vantel\n";
    return out.str();
}

} // namespace vantel_tool
