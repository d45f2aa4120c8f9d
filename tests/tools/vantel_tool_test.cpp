// The vantel tool against a real gateway and real bus programs.

#include "support/process.hpp"
#include "support/robot.hpp"

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using pellar_test::build_path;
using pellar_test::child_process;
using namespace std::chrono_literals;

// Runs the built command-line tool as child processes and judges it by exit status, by its output
// and by what other bus programs see. tool() makes the command line, and the fixture starts a
// gateway alone or a whole robot when a test asks for one. The children of a test then meet on
// that gateway. Where each document is sent once, a test first waits until its listeners show up
// on the bus, or leaves that wait to the player. Children are locals of the test body, so they are
// killed before the fixture takes the gateway down.
std::vector<std::string> tool(std::vector<std::string> args) {
    args.insert(args.begin(), build_path("tools/vantel"));
    return args;
}

// `bot` is null until a test calls one of the start methods, so tests of plain argument or file
// handling run without any bus. `dir` is fresh for each test and removed with it.
class vantel_tool : public ::testing::Test {
protected:
    // wait_for_state can stay at its default of true here, since the wait applies to a robot that
    // has a torbank.
    void start_gateway() {
        pellar_test::robot_options gateway_only;
        gateway_only.simulator = gateway_only.torbank = false;
        bot = std::make_unique<pellar_test::robot>(gateway_only);
    }

    // Gateway, co-processor simulator and torbank, once torbank publishes its state.
    void start_robot() { bot = std::make_unique<pellar_test::robot>(); }

    // Until `vantel list` shows a node subscribed to `topic`.
    bool wait_for_subscription(const std::string& topic) {
        // No sleep is needed between rounds: each one runs a new `list` that itself looks around
        // for 0.2 s. A `list` that fails counts as "not yet", and the whole wait ends after about
        // 20 s with false.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            child_process list(tool({"list", "--wait", "0.2"}));
            if (list.wait_exit(20s) == 0 && list.stdout_text().find("subscribes: " + topic) != std::string::npos)
                return true;
        }
        return false;
    }

    std::unique_ptr<pellar_test::robot> bot;
    pellar_test::temp_dir dir;
};

// The "value" strings of the recorded /test packets, in file order.
std::vector<std::string> recorded_values(const std::string& path) {
    // An unreadable file gives an empty result rather than an error, and records without a text at
    // that path are skipped.
    std::vector<std::string> values;
    bson_error_t error;
    bson_reader_t* reader = bson_reader_new_from_file(path.c_str(), &error);
    if (reader == nullptr) return values;
    // The record belongs to the reader and is valid until the next read, so the text is copied
    // into the vector straight away.
    while (const bson_t* record = bson_reader_read(reader, nullptr)) {
        bson_iter_t it;
        // The dotted path descends through the nested documents, and the same iterator is reused
        // to receive the element found.
        if (bson_iter_init(&it, record) && bson_iter_find_descendant(&it, "packet.msg.value", &it)
            && BSON_ITER_HOLDS_UTF8(&it))
            values.emplace_back(bson_iter_utf8(&it, nullptr));
    }
    bson_reader_destroy(reader);
    return values;
}

// Bytes of one recorded packet of {"value": value} on `topic`, as `vantel record` writes it.
std::string record_bytes(double time, const std::string& topic, const std::string& value) {
    // Built from the inside out: appending a document copies its bytes, so `meta` and `msg` must
    // be complete before they go into `packet`, and `packet` before it goes into `record`. For the
    // same reason all four can be destroyed at the end.
    bson_t msg = BSON_INITIALIZER, meta = BSON_INITIALIZER, packet = BSON_INITIALIZER, record = BSON_INITIALIZER;
    BSON_APPEND_UTF8(&msg, "value", value.c_str());
    BSON_APPEND_UTF8(&meta, "topic", topic.c_str());
    BSON_APPEND_BOOL(&meta, "droppable", false);
    BSON_APPEND_DOCUMENT(&packet, "meta", &meta);
    BSON_APPEND_DOCUMENT(&packet, "msg", &msg);
    BSON_APPEND_DOUBLE(&record, "time", time);
    BSON_APPEND_UTF8(&record, "topic", topic.c_str());
    BSON_APPEND_DOCUMENT(&record, "packet", &packet);
    // The length is passed explicitly because BSON contains zero bytes, at which a plain C string
    // would end.
    std::string bytes(reinterpret_cast<const char*>(bson_get_data(&record)), record.len);
    for (bson_t* d : {&msg, &meta, &packet, &record}) bson_destroy(d);
    return bytes;
}

// The stream is closed at the end of the statement, so a child started next finds the complete
// file.
void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// What the tool's bash completion offers for the words of a command line, the last one
// being completed.
std::string completions(const std::string& script, const std::string& words) {
    // Does by hand what bash does on Tab: fills COMP_WORDS, points COMP_CWORD at the last word,
    // calls the completion function and prints its COMPREPLY joined by spaces. "vantel to" is two
    // words, so COMP_CWORD is 1. A quoted empty word at the end stands for a cursor after a space.
    child_process bash({"/bin/bash", "-c",
                        "source '" + script + "'; COMP_WORDS=(" + words
                            + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vantel; echo \"${COMPREPLY[*]}\""});
    // A failure is returned as text, so the comparison in the test fails and shows what bash
    // complained about.
    return bash.wait_exit(10s) == 0 ? bash.stdout_text() : "(failed) " + bash.stderr_text();
}

TEST_F(vantel_tool, usage_errors_exit_2_and_missing_gateway_exits_1) {
    struct usage_case {
        std::vector<std::string> args;
        std::string message;
    };
    // Lines and columns count from 1. In {"a" 1} the digit is the sixth character, hence column 6;
    // in [1, 2 the text ends after five, so the end is found at column 6. A newline starts again
    // at column 1 of the next line.
    const std::vector<usage_case> cases = {
        {{}, "Usage: vantel [OPTIONS] SUBCOMMAND"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"echo"}, "topics is required"},
        {{"pub", "/x", "{not json"},
         "invalid JSON document: expected a key in double quotes at line 1, column 2, found 'n'"},
        {{"pub", "/x", "{\"a\" 1}"}, "expected ':' after a key at line 1, column 6, found '1'"},
        {{"pub", "/x", "{\"a\": 1,\n}"}, "expected a key in double quotes at line 2, column 1, found '}'"},
        {{"pub", "/x", "[1, 2"}, "expected ',' or ']' after a value in an array at line 1, column 6, found the end"},
        {{"pub", "/x", "{\"a\": tru}"}, "expected 'true' at line 1, column 10, found '}'"},
        {{"pub", "/x", "\"text\""}, "expected a document ('{' or '[') at line 1, column 1, found '\"'"},
        {{"pub", "/x", "{\"a\": 1} 2"}, "expected the end of the text after the document at line 1, column 10"},
        {{"pub", "/x"}, "needs a document, or --file"},
        {{"echo", "/x", "--filter", "value"}, "--filter 'value': needs FIELD OP VALUE"},
        {{"echo", "/x", "-F", "%q"}, "--format: unknown placeholder '%q'"},
        {{"record", "/tmp/never.bson", "--split-size", "10Q"}, "--split-size: needs a size such as"},
        {{"pub", "/x", "{}", "--rate", "fast"}, "--rate: needs a positive number, not 'fast'"},
        {{"pub", "/x", "{}", "--rate=0"}, "--rate: needs a positive number, not '0'"},
        {{"echo", "/x", "--bogus", "1"}, "--bogus"},
        {{"echo", "/x", "--count"}, "--count"},
        {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
    };
    // This test starts no gateway, so the arguments must be judged before a connection matters:
    // status 2 here, against status 1 for the missing gateway at the end.
    for (const auto& c : cases) {
        child_process run(tool(c.args));
        EXPECT_EQ(run.wait_exit(10s), 2) << c.message;
        EXPECT_NE(run.stderr_text().find(c.message), std::string::npos) << run.stderr_text();
        EXPECT_EQ(run.stderr_text().find("_EXPECTED"), std::string::npos) << "libbson's wording: " << run.stderr_text();
    }

    struct help_case {
        std::vector<std::string> args;
        std::string text;
    };
    // Help that was asked for goes to standard output with status 0, while the wrong uses above
    // write to standard error.
    const std::vector<help_case> helps = {
        {{"--help"}, "Exit status: 0 done, 1 no gateway"},
        {{"help"}, "Subcommands:"},
        {{"help", "pub"}, "Usage: vantel pub [OPTIONS] topic [document]"},
        {{"pub", "--help"}, "Usage: vantel pub [OPTIONS] topic [document]"},
        {{"echo", "-h"}, "--field"},
        {{"--version"}, "vantel 0.1.0"},
        {{"completion"}, "complete -o filenames -F _vantel vantel"},
    };
    for (const auto& h : helps) {
        child_process run(tool(h.args));
        EXPECT_EQ(run.wait_exit(10s), 0) << h.text;
        EXPECT_NE(run.stdout_text().find(h.text), std::string::npos) << run.stdout_text();
    }

    // A gateway of an earlier test may still be on its way out.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // With a timeout of 0 ms each call is a single look at the port. The loop ends when nothing
    // accepts connections any more, or after 5 s, and then lets the checks below decide.
    while (pellar_test::wait_for_tcp_port(pellar_test::gateway_port(), 0ms)
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    child_process orphan(tool({"echo", "/x"}));
    EXPECT_EQ(orphan.wait_exit(10s), 1);
    EXPECT_NE(orphan.stderr_text().find("Could not connect to the vantel gateway"), std::string::npos);
}

TEST_F(vantel_tool, completion_offers_the_choices_of_an_option) {
    child_process made(tool({"completion"}));
    ASSERT_EQ(made.wait_exit(10s), 0);
    const std::string script = dir.file("vantel.bash");
    // The script must be a file because bash reads it with `source`. Its name also serves the last
    // check, which completes a file name in this directory.
    write_file(script, made.stdout_text());
    // An empty word offers all the choices, and "m" narrows them to mcap. A duration has no fixed
    // choices, so the bare newline of `echo` is all that is printed.
    EXPECT_EQ(completions(script, "vantel record --format ''"), "bson mcap\n");
    EXPECT_EQ(completions(script, "vantel record run.bson -f m"), "mcap\n");
    EXPECT_EQ(completions(script, "vantel record --duration ''"), "\n");
    EXPECT_EQ(completions(script, "vantel to"), "topics\n");
    EXPECT_EQ(completions(script, "vantel pub /x --file " + dir.file("vantel.b")), dir.file("vantel.bash") + "\n");
}

TEST_F(vantel_tool, the_usual_count_forms_each_stop_after_one_document) {
    start_gateway();
    child_process publisher({build_path("examples/vantel_pub")});
    // Waits for the first publication, so that the echoes below join a bus where /test is already
    // being published.
    ASSERT_TRUE(publisher.wait_for_stdout("published test", 5s));
    // Each spelling must be understood as a count of one. The publisher goes on sending, so an
    // echo that missed the count would run into the 20 s limit instead of ending with one line.
    for (const std::vector<std::string>& form :
         std::vector<std::vector<std::string>>{{"--count", "1"}, {"--count=1"}, {"-n", "1"}, {"-n1"}, {"--once"}}) {
        std::vector<std::string> args{"echo", "/test"};
        args.insert(args.end(), form.begin(), form.end());
        child_process echo(tool(args));
        ASSERT_EQ(echo.wait_exit(20s), 0) << form[0] << ": " << echo.stderr_text();
        EXPECT_EQ(echo.stdout_lines().size(), 1u) << form[0] << ": " << echo.stdout_text();
    }
    // Nobody publishes here, so the timeout ends the run short of its count: status 1, with the
    // number received in the message.
    child_process unheard(tool({"echo", "/nobody", "--count", "1", "--timeout", "0.5"}));
    EXPECT_EQ(unheard.wait_exit(20s), 1);
    EXPECT_NE(unheard.stderr_text().find("0 of 1 documents of /nobody within 0.5 s"), std::string::npos)
        << unheard.stderr_text();
    // No count was asked for, so reaching the timeout is a normal end with status 0.
    child_process bounded(tool({"hz", "/test", "--timeout", "1.5", "--window", "0.5"}));
    EXPECT_EQ(bounded.wait_exit(20s), 0);
    EXPECT_NE(bounded.stdout_text().find("/test: "), std::string::npos) << bounded.stdout_text();
}

// Voluntary context switches of the process's main thread so far.
long main_thread_wakeups(pid_t pid) {
    // The status file of a process describes its main thread; switches of other threads are not in
    // this number.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The prefix is 24 characters long, so substr(24) starts at the number, and stol skips the
    // white space before it. Matching at position 0 keeps the "nonvoluntary" line out.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

TEST_F(vantel_tool, an_idle_echo_sleeps_until_there_is_work) {
    start_gateway();
    // The topic has no publisher, so the count of one is not reached and the echo stays idle while
    // it is measured. Its destructor ends it.
    child_process echo(tool({"echo", "/nothing/here", "-n", "1"}));
    // Half a second lets start-up and connecting pass, so that their wake-ups fall before the
    // first reading.
    std::this_thread::sleep_for(500ms);
    const long before = main_thread_wakeups(echo.pid());
    std::this_thread::sleep_for(1s);
    const long after = main_thread_wakeups(echo.pid());
    // -1 means the process could not be read, which would make the difference below meaningless.
    ASSERT_GE(before, 0);
    std::printf("figures: an idle vantel echo woke %ld times in 1 s\n", after - before);
    // Polling every millisecond made about a thousand in that second.
    EXPECT_LT(after - before, 50);
}

TEST_F(vantel_tool, patterns_pick_the_announced_topics_they_match) {
    start_gateway();
    child_process publisher({build_path("examples/vantel_pub")});
    ASSERT_TRUE(publisher.wait_for_stdout("published test", 5s));

    // One pattern names part of the topic and the other matches everything. Even when a single
    // topic matches, the lines carry the topic beside the message, unlike an echo of one plain
    // topic.
    for (const std::string pattern : {"/te*", "*"}) {
        child_process echo(tool({"echo", pattern, "-n", "2"}));
        ASSERT_EQ(echo.wait_exit(20s), 0) << pattern << ": " << echo.stderr_text();
        ASSERT_EQ(echo.stdout_lines().size(), 2u) << echo.stdout_text();
        for (const auto& line : echo.stdout_lines())
            EXPECT_EQ(line.rfind("{ \"topic\" : \"/test\", \"msg\" : { \"value\" : \"test", 0), 0u) << line;
    }
    child_process hz(tool({"hz", "*", "-n", "2"}));
    ASSERT_EQ(hz.wait_exit(20s), 0) << hz.stderr_text();
    EXPECT_NE(hz.stdout_text().find("/test: "), std::string::npos) << hz.stdout_text();

    const std::string none = dir.file("none.bson"), some = dir.file("some.bson");
    // Both recordings run side by side against the same publisher. A pattern that matches nothing
    // is no error: that run also ends with status 0 after its second, and no values come out of
    // its file.
    child_process miss(tool({"record", none, "/x*", "--duration", "1"}));
    child_process hit(tool({"record", some, "/t*", "--duration", "1"}));
    ASSERT_EQ(miss.wait_exit(20s), 0) << miss.stderr_text();
    ASSERT_EQ(hit.wait_exit(20s), 0) << hit.stderr_text();
    EXPECT_TRUE(recorded_values(none).empty());
    EXPECT_FALSE(recorded_values(some).empty());
}

TEST_F(vantel_tool, mqtt_patterns_and_several_topics_in_one_echo) {
    start_gateway();
    child_process publisher({build_path("examples/vantel_pub")});
    ASSERT_TRUE(publisher.wait_for_stdout("published test", 5s));
    // 2000 documents at 20 a second last 100 s, so that this topic stays on the bus during the
    // checks below. The destructor stops whatever is left.
    child_process other(tool({"pub", "other/deep", "{\"x\": 1}", "-n", "2000", "--rate", "20", "--timeout", "0"}));

    struct pattern_case {
        std::string pattern;
        std::set<std::string> matched;
    };
    // "/test" has two levels, an empty one and "test"; "other/deep" has two as well.
    const std::set<std::string> both_topics{"/test", "other/deep"};
    // "+" stands for exactly one level, so "+/+" matches both topics and "+" alone matches
    // neither. "#" stands for the rest, including nothing, so "/test/#" matches /test itself. In
    // "/t+" the plus does not fill a level and is no wildcard.
    for (const auto& c : std::vector<pattern_case>{{"#", both_topics},
                                                   {"/#", {"/test"}},
                                                   {"+/test", {"/test"}},
                                                   {"/+", {"/test"}},
                                                   {"/test/#", {"/test"}},
                                                   {"other/+", {"other/deep"}},
                                                   {"+/+", both_topics},
                                                   {"+", {}},
                                                   {"/t+", {}}}) {
        // At 10 and 20 documents a second, twelve lines hold both topics when both match.
        child_process echo(
            tool({"echo", c.pattern, "/nothing", "-n", "12", "--timeout", c.matched.empty() ? "1.5" : "20"}));
        // A pattern that should match nothing gets 1.5 s and must end with status 1, short of its
        // twelve lines; the others have 20 s to collect them and end with 0.
        EXPECT_EQ(echo.wait_exit(30s), c.matched.empty() ? 1 : 0) << c.pattern << ": " << echo.stderr_text();
        std::set<std::string> seen;
        for (const auto& line : echo.stdout_lines()) {
            // The topic is what stands between this 13-character head and the next quote: for
            // /test that quote is at 18, which gives 5 characters.
            const std::string head = "{ \"topic\" : \"";
            if (line.rfind(head, 0) == 0)
                seen.insert(line.substr(head.size(), line.find('"', head.size()) - head.size()));
        }
        // The sets must be equal, so a topic matched by mistake fails the case just as a missing
        // one does.
        EXPECT_EQ(seen, c.matched) << c.pattern << ": " << echo.stdout_text();
    }

    // Two plain topics in one echo: each line names its topic.
    child_process both(tool({"echo", "/test", "other/deep", "-n", "30", "--timeout", "30"}));
    ASSERT_EQ(both.wait_exit(40s), 0) << both.stderr_text();
    bool saw_test = false, saw_other = false;
    for (const auto& line : both.stdout_lines()) {
        // The value of /test changes with each document, so its line is compared up to the value;
        // the other document is constant and is compared whole.
        saw_test |= line.rfind("{ \"topic\" : \"/test\", \"msg\" : { \"value\" : ", 0) == 0;
        saw_other |= line == "{ \"topic\" : \"other/deep\", \"msg\" : { \"x\" : 1 } }";
    }
    EXPECT_TRUE(saw_test && saw_other) << both.stdout_text();

    // `topics` counts nodes alive per topic; the tool's own looking nodes are not among them.
    child_process listener(tool({"echo", "/test"}));
    // The listener must be visible before `topics` runs, or its count of one subscriber for /test
    // could come out as zero.
    ASSERT_TRUE(wait_for_subscription("/test"));
    child_process topics(tool({"topics"}));
    ASSERT_EQ(topics.wait_exit(20s), 0) << topics.stderr_text();
    EXPECT_NE(topics.stdout_text().find("other/deep: 1 publisher, 0 subscribers\n"), std::string::npos)
        << topics.stdout_text();
    EXPECT_NE(topics.stdout_text().find("/test: 1 publisher, 1 subscriber\n"), std::string::npos)
        << topics.stdout_text();
    EXPECT_EQ(topics.stdout_text().find("!:"), std::string::npos) << topics.stdout_text();
    child_process only(tool({"topics", "other/#"}));
    ASSERT_EQ(only.wait_exit(20s), 0);
    // Compared as the whole output: with a pattern, topics that do not match are left out
    // altogether.
    EXPECT_EQ(only.stdout_text(), "other/deep: 1 publisher, 0 subscribers\n");

    child_process bw(tool({"bw", "/test", "/nothing", "-n", "2"}));
    child_process delay(tool({"delay", "/test", "-n", "2"}));
    ASSERT_EQ(bw.wait_exit(20s), 0) << bw.stderr_text();
    ASSERT_EQ(delay.wait_exit(20s), 0) << delay.stderr_text();
    // A topic named in full is reported even when nothing arrives on it.
    EXPECT_NE(bw.stdout_text().find("/nothing: 0 B/s (no messages in "), std::string::npos) << bw.stdout_text();
    double rate = 0, mean = 0;
    unsigned count = 0;
    // Room for the three characters that %3[KB] may store and the closing zero.
    char unit[4] = {};
    // vantel_pub sends ten a second: the second window is a whole one.
    std::string test_line;
    // Each match overwrites the one before, so the last /test line stays, the one of the second
    // window.
    for (const auto& line : bw.stdout_lines())
        if (line.rfind("/test: ", 0) == 0) test_line = line;
    ASSERT_EQ(
        std::sscanf(test_line.c_str(), "/test: %lf %3[KB]/s from %u messages, mean %lf B", &rate, unit, &count, &mean),
        4)
        << bw.stdout_text();
    // Half of what a second of ten documents brings, which leaves room for a slow machine.
    EXPECT_GE(count, 5u);
    EXPECT_GT(mean, 20) << "a packet holds at least its topic and document";
    EXPECT_NE(delay.stdout_text().find("/test: delay mean "), std::string::npos) << delay.stdout_text();
}

// Until `vantel topics` counts `subscribers` on `topic`.
bool wait_for_subscribers(const std::string& topic, unsigned subscribers) {
    // The text stops before a plural "s", so it fits one subscriber as well as several: for 4 it
    // ends in "4 subscriber", which is also found in "4 subscribers". It asks for 0 publishers, so
    // this wait belongs before anything publishes on the topic.
    const std::string wanted = topic + ": 0 publishers, " + std::to_string(subscribers) + " subscriber";
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        child_process topics(tool({"topics", topic, "--wait", "0.3"}));
        if (topics.wait_exit(20s) == 0 && topics.stdout_text().find(wanted) != std::string::npos) return true;
    }
    return false;
}

TEST_F(vantel_tool, pub_from_standard_input_and_the_echo_formats) {
    start_gateway();
    // The four echoes hear the same three documents but stop on different counts: two take all
    // three, while the filtered ones end at the first document that passes.
    child_process json(tool({"echo", "/nums", "-n", "3"}));
    child_process csv(
        tool({"echo", "/nums", "-n", "1", "--csv", "--field", "n", "--field", "s", "--filter", "n >= 2"}));
    child_process tpl(tool({"echo", "/nums", "-n", "3", "-F", "%t|%{s}|%{d}|%%"}));
    child_process field(tool({"echo", "/nums", "-n", "1", "--field", "d", "--filter", "s == \"a,b\""}));
    // Each document is published once, so all four must be subscribed before the first is written.
    ASSERT_TRUE(wait_for_subscribers("/nums", 4));

    // The options are environment, working directory and a piped standard input; without the pipe,
    // "--file -" would read /dev/null.
    child_process pub(tool({"pub", "/nums", "--file", "-"}), {{}, "", true});
    pub.write_stdin("{\"n\": 1, \"s\": \"a,b\", \"d\": 7.3995037078857421875}\n\n{\"n\": 2, \"s\": \"x\"}\n");
    // The last document follows a bad line and has no newline at its end. It must still be
    // published: the echoes that count to three depend on it.
    pub.write_stdin("{oops\n{\"n\": 3.5, \"d\": 1.0, \"e\": 1e300, \"z\": -0.0}");
    // Closing the pipe is what tells the tool that no more documents come, so it must happen
    // before the wait.
    pub.close_stdin();
    EXPECT_EQ(pub.wait_exit(20s), 1) << "a line that is no document fails the run";
    EXPECT_NE(pub.stderr_text().find("standard input line 4: expected a key in double quotes at column 2"),
              std::string::npos)
        << pub.stderr_text();

    for (child_process* echo : {&json, &csv, &tpl, &field}) ASSERT_EQ(echo->wait_exit(20s), 0) << echo->stderr_text();
    // Doubles as the shortest text that reads back the same; a whole one keeps its ".0".
    EXPECT_EQ(json.stdout_lines(),
              (std::vector<std::string>{
                  "{ \"n\" : 1, \"s\" : \"a,b\", \"d\" : 7.399503707885742 }",
                  "{ \"n\" : 2, \"s\" : \"x\" }",
                  "{ \"n\" : 3.5, \"d\" : 1.0, \"e\" : 1e+300, \"z\" : -0.0 }",
              }));
    // A header and one row: n = 1 fails the filter, n = 2 passes and completes the count.
    ASSERT_EQ(csv.stdout_lines().size(), 2u) << csv.stdout_text();
    EXPECT_EQ(csv.stdout_lines()[0], "time,topic,n,s");
    // The first column is the arrival time, different on each run, so the row is compared from its
    // first comma and the time is checked apart.
    const std::string row = csv.stdout_lines()[1];
    EXPECT_EQ(row.substr(row.find(',')), ",/nums,2,x") << row;
    EXPECT_GT(std::stod(row.substr(0, row.find(','))), 1.6e9) << "the arrival time is Unix seconds";
    // %t gives the topic, %{s} a field and %% a percent sign. A field that the document lacks
    // leaves its place empty: the second document has no "d", the third no "s".
    EXPECT_EQ(tpl.stdout_lines(),
              (std::vector<std::string>{"/nums|a,b|7.399503707885742|%", "/nums|x||%", "/nums||1.0|%"}));
    // The comma inside the quoted filter text belongs to the value. Only the first document has
    // this "s", and with a single field the bare number is printed.
    EXPECT_EQ(field.stdout_text(), "7.399503707885742\n");
}

TEST_F(vantel_tool, record_splits_into_parts_that_each_play) {
    start_gateway();
    child_process publisher({build_path("examples/vantel_pub")});
    ASSERT_TRUE(publisher.wait_for_stdout("published test", 5s));
    struct split_case {
        std::vector<std::string> split;
        std::string file, first_part, format;
    };
    // Splitting 3 s every 0.6 s makes about five parts. The part number goes before the extension,
    // timed_000.mcap, or at the end of a name that has none, sized_000.
    for (const auto& c : std::vector<split_case>{{{"--split-duration", "0.6"}, "timed.mcap", "timed_000.mcap", "mcap"},
                                                 {{"--split-size", "0.5k"}, "sized", "sized_000", "bson"}}) {
        std::vector<std::string> args{"record", dir.file(c.file), "/test", "--duration", "3", "--format", c.format};
        args.insert(args.end(), c.split.begin(), c.split.end());
        child_process record(tool(args));
        ASSERT_EQ(record.wait_exit(20s), 0) << record.stderr_text();
        EXPECT_FALSE(std::ifstream(dir.file(c.file)).good()) << "the unsplit name is left unused";
        unsigned parts = 0;
        size_t packets = 0;
        // Parts are numbered without gaps, so the first missing name ends the loop and `parts` is
        // then their count.
        for (;; ++parts) {
            std::string name = c.first_part;
            // Replaces the three digits after the underscore, padded with zeros: part 7 becomes
            // 007.
            name.replace(name.find("_000") + 1, 3,
                         std::string(3 - std::to_string(parts).size(), '0') + std::to_string(parts));
            if (!std::ifstream(dir.file(name)).good()) break;
            child_process info(tool({"info", dir.file(name)}));
            ASSERT_EQ(info.wait_exit(10s), 0) << name << ": " << info.stderr_text();
            const std::string text = info.stdout_text();
            const size_t at = text.find("packets: ");
            // Without this check, substr below would start from a position that does not exist.
            ASSERT_NE(at, std::string::npos) << text;
            EXPECT_GT(std::stoul(text.substr(at + 9)), 0u) << name << " holds no packet";
            // "packets: " is nine characters long, and stoul stops at the end of the number.
            packets += std::stoul(text.substr(at + 9));
        }
        EXPECT_GE(parts, 3u) << c.file;
        // The sum over the parts must agree with the tool's own closing count, so a packet lost or
        // written twice at a split would show.
        EXPECT_NE(record.stderr_text().find(std::to_string(packets) + " packets written to " + std::to_string(parts)
                                            + " files"),
                  std::string::npos)
            << record.stderr_text();
    }
}

TEST_F(vantel_tool, play_on_a_terminal_pauses_and_quits_by_key) {
    start_gateway();
    const std::string file = dir.file("long.bson");
    std::string records;
    // 300 records 0.1 s apart: the last is at 29.9 s, the length the player shows. That is long
    // enough that it cannot end by itself before the keys are tried.
    for (int i = 0; i < 300; ++i) records += record_bytes(0.1 * i, "/keys", "k" + std::to_string(i));
    write_file(file, records);
    child_process echo(tool({"echo", "/keys"}));
    ASSERT_TRUE(wait_for_subscription("/keys"));
    // `script` gives the player a terminal; what is written to its input reaches it as keys.
    const std::string command = build_path("tools/vantel") + " play " + file;
    // With these options `script` stays quiet, runs the command and returns its exit status, which
    // the check after "q" relies on; its own log goes to /dev/null.
    child_process play({"/usr/bin/script", "-qec", command, "/dev/null"}, {{}, "", true});
    // Three documents show that playing is under way before the first key is sent.
    ASSERT_TRUE(echo.wait_for_stdout_count("\"value\"", 3, 20s)) << play.stdout_text();
    play.write_stdin(" ");
    ASSERT_TRUE(play.wait_for_stdout("paused", 10s)) << play.stdout_text();
    const size_t held = echo.stdout_lines().size();
    std::this_thread::sleep_for(1500ms);
    // One more is allowed, as a document may have been on its way when the pause took hold.
    // Without a pause, 1.5 s would bring about fifteen.
    EXPECT_LE(echo.stdout_lines().size(), held + 1) << "documents went on while paused";
    play.write_stdin(" ");
    // Counted from what was held, so documents from before the pause cannot satisfy it.
    ASSERT_TRUE(echo.wait_for_stdout_count("\"value\"", held + 3, 20s));
    play.write_stdin("q");
    EXPECT_EQ(play.wait_exit(10s), 0) << "q did not end a 30 s recording";
    EXPECT_NE(play.stdout_text().find("/ 29.9 s"), std::string::npos) << play.stdout_text();
    // Fewer lines than records confirm that "q" ended the playing early.
    EXPECT_LT(echo.stdout_lines().size(), 300u);
}

TEST_F(vantel_tool, info_and_play_refuse_files_that_are_no_whole_recording) {
    const std::string text = dir.file("notes.txt"), cut = dir.file("cut.bson"), empty = dir.file("empty.bson");
    write_file(text, "hello, this is no recording\n");
    write_file(empty, "");
    // Two whole records, then half of a third.
    std::string records;
    for (int i = 0; i < 3; ++i) records += record_bytes(0.1 * i, "/test", "test" + std::to_string(i));
    // Seven bytes short, the third record still announces its full length, which the file no
    // longer holds. The two before it are intact, hence "after 2 packets" in the message.
    write_file(cut, records.substr(0, records.size() - 7));

    struct bad_file {
        std::string path;
        std::string message;
    };
    for (const auto& b : std::vector<bad_file>{{text, text + " is not a vantel recording"},
                                               {cut, cut + " is cut short after 2 packets"},
                                               {dir.file("missing.bson"), "cannot read"},
                                               {empty, empty + " holds no packet to play"}}) {
        for (const std::string command : {"info", "play"}) {
            // The message about an empty file concerns playing, so `info` is not tried on it.
            if (command == "info" && b.path == empty) continue;
            child_process run(tool({command, b.path}));
            EXPECT_EQ(run.wait_exit(10s), 1) << command << " " << b.path;
            EXPECT_NE(run.stderr_text().find(b.message), std::string::npos) << run.stderr_text();
        }
    }
    const std::string whole = dir.file("whole.bson");
    // `records` still holds all three whole records, as the cut was made on a copy. The fourth, at
    // 2.5 s on another topic, sets the duration and the second topic.
    write_file(whole, records + record_bytes(2.5, "robot/x", "other"));
    child_process info(tool({"info", whole}));
    ASSERT_EQ(info.wait_exit(10s), 0) << info.stderr_text();
    EXPECT_EQ(info.stdout_text(),
              "file: " + whole
                  + "\npackets: 4\nduration: 2.500 s\ntopics: 2\n  /test: 3 packets\n"
                    "  robot/x: 1 packets\n");
}

TEST_F(vantel_tool, play_loops_over_the_chosen_topics_only) {
    start_gateway();
    const std::string file = dir.file("two.bson");
    write_file(file,
               record_bytes(0, "/test", "a") + record_bytes(0.05, "/other", "b") + record_bytes(0.1, "/test", "c"));
    // A pass over the file brings two documents of /test, so six of them take at least three
    // passes, which proves the loop.
    child_process echo(tool({"echo", "*", "-n", "6", "--timeout", "30"}));
    child_process other(tool({"echo", "/other"}));
    // /other must have a listener before playing starts, or its empty output at the end would
    // prove nothing.
    ASSERT_TRUE(wait_for_subscription("/other"));
    child_process play(tool({"play", file, "--loop", "--topics", "/test", "--speed", "4", "--timeout", "20"}));
    ASSERT_EQ(echo.wait_exit(40s), 0) << echo.stderr_text();
    // A looping player does not end by itself; the interrupt must count as a normal end with
    // status 0.
    play.send_signal(SIGINT);
    EXPECT_EQ(play.wait_exit(10s), 0);
    std::string values;
    // The value is the last text on the line, so the last colon, space and quote stand right
    // before it, and the character after them is the one letter of the value.
    for (const auto& line : echo.stdout_lines()) values += line.substr(line.rfind(": \"") + 3, 1);
    EXPECT_EQ(values.size(), 6u);
    // Which letter comes first is left open; what matters is that no "b" from /other is among
    // them.
    EXPECT_EQ(values.find_first_not_of("ac"), std::string::npos) << values;
    // The echo is stopped and waited for first, so that its output is final when it is compared
    // with nothing.
    other.send_signal(SIGINT);
    EXPECT_EQ(other.wait_exit(10s), 0);
    EXPECT_EQ(other.stdout_text(), "") << "a topic left out was played";
}

TEST_F(vantel_tool, list_shows_publisher_and_echo_prints_parseable_json) {
    start_gateway();
    child_process publisher({build_path("examples/vantel_pub")});
    ASSERT_TRUE(publisher.wait_for_stdout("published test", 5s));

    child_process list(tool({"list"}));
    ASSERT_EQ(list.wait_exit(10s), 0) << list.stderr_text();
    const std::string out = list.stdout_text();
    EXPECT_NE(out.find("node "), std::string::npos) << out;
    // Matched across the line break, so that /test is listed directly under a node that is alive.
    EXPECT_NE(out.find(" alive\n  publishes: /test\n"), std::string::npos) << out;
    EXPECT_NE(out.find("master "), std::string::npos) << out;

    child_process echo(tool({"echo", "/test", "--count", "3"}));
    ASSERT_EQ(echo.wait_exit(20s), 0) << echo.stderr_text();
    ASSERT_EQ(echo.stdout_lines().size(), 3u) << echo.stdout_text();

    // Another JSON parser reads every line back.
    child_process parse(
        {"/usr/bin/env", "node", "-e",
         "const lines = require('fs').readFileSync(0, 'utf8').trim().split('\\n');"
         "for (const l of lines) { const d = JSON.parse(l); if (!/^test\\d+$/.test(d.value)) process.exit(3); }"
         "console.log('parsed ' + lines.length);"},
        {{}, "", true});
    parse.write_stdin(echo.stdout_text());
    // The script reads its input to the end before parsing, so it would wait for ever with the
    // pipe open.
    parse.close_stdin();
    // A line that does not parse, or a value that is not "test" and digits, ends the script with a
    // status other than 0.
    EXPECT_EQ(parse.wait_exit(20s), 0) << parse.stderr_text();
    // The output is collected by a thread of its own and may arrive just after the exit, hence a
    // wait rather than a plain look.
    EXPECT_TRUE(parse.wait_for_stdout("parsed 3", 1s));

    child_process packed(tool({"echo", "/test", "--count", "1", "--packed"}));
    ASSERT_EQ(packed.wait_exit(20s), 0);
    // With --packed the line holds the whole packet, so the topic shows up in its "meta" part
    // beside the message.
    EXPECT_NE(packed.stdout_text().find("\"meta\""), std::string::npos) << packed.stdout_text();
    EXPECT_NE(packed.stdout_text().find("\"topic\" : \"/test\""), std::string::npos) << packed.stdout_text();
}

TEST_F(vantel_tool, recording_replays_the_same_documents_in_order) {
    start_gateway();
    const std::string file = dir.file("test.bson");
    {
        // The block ends the publisher before the replay, so the echo below can hear nothing but
        // the player.
        child_process record(tool({"record", file, "/test", "--duration", "2.5"}));
        child_process publisher({build_path("examples/vantel_pub")});
        ASSERT_EQ(record.wait_exit(20s), 0) << record.stderr_text();
    }
    const auto recorded = recorded_values(file);
    // Ten a second for 2.5 s would make about 25; five leaves room for a slow start and still
    // gives an order worth comparing.
    ASSERT_GE(recorded.size(), 5u);

    // Counting to exactly the number recorded makes the echo time out here if the replay loses a
    // document.
    child_process echo(tool({"echo", "/test", "--count", std::to_string(recorded.size())}));
    // Play waits for the subscription however long the echo takes to start.
    child_process play(tool({"play", file, "--speed", "4", "--timeout", "20"}));
    ASSERT_EQ(play.wait_exit(30s), 0) << play.stderr_text();
    ASSERT_EQ(echo.wait_exit(20s), 0) << echo.stderr_text();
    std::vector<std::string> replayed;
    for (const auto& line : echo.stdout_lines()) {
        // The searched text is 11 characters long, so `start` is the first character of the value,
        // and the value runs to the next quote.
        const auto start = line.find("\"value\" : \"") + 11;
        replayed.push_back(line.substr(start, line.find('"', start) - start));
    }
    // Compares whole lists, so the order and the number of documents count as well as the values.
    EXPECT_EQ(replayed, recorded);
}

TEST_F(vantel_tool, pub_moves_a_simulated_motor_through_torbank) {
    ASSERT_NO_FATAL_FAILURE(start_robot());
    child_process& sim = bot->simulator();
    child_process& torbank = bot->torbank();

    child_process capacity(tool({"echo", "robot/robot_states", "--once", "--field", "battery_state.capacity"}));
    ASSERT_EQ(capacity.wait_exit(20s), 0) << capacity.stderr_text();
    ASSERT_EQ(capacity.stdout_lines().size(), 1u);
    const std::string printed = capacity.stdout_lines()[0];
    EXPECT_GT(std::stod(printed), 0.0) << printed;
    // The shortest text that reads back as the same double, not its 20 exact digits.
    char shortest[32];
    // Without a precision, to_chars gives the shortest digits that read back as the same double.
    // It writes a whole number as 7 where the tool prints 7.0, so both forms are accepted below.
    const auto end = std::to_chars(shortest, shortest + sizeof shortest, std::stod(printed)).ptr;
    const std::string expected(shortest, end);
    EXPECT_TRUE(printed == expected || printed == expected + ".0") << printed << " for " << expected;

    // The motor runs while the publishing tool is on the bus and stops once it has left.
    child_process pub(tool({"pub", "robot/set_motor_state", "{\"port\": 1, \"power\": 50, \"direction\": 2}", "--count",
                            "40", "--rate", "20"}));
    // Asks the simulator again and again until its reply about motor 1 contains `field`, for up to
    // 5 s, because a command takes a while to travel over the bus and through torbank.
    const auto motor_shows = [&sim](const std::string& field) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (size_t asked = 1; std::chrono::steady_clock::now() < deadline; ++asked) {
            sim.write_stdin("get motor 1\n");
            if (!sim.wait_for_stdout_count("motor 1 ", asked, 5s)) return false;
            const std::vector<std::string> lines = sim.stdout_lines();
            // The captured output keeps all earlier replies, which show earlier states, so the
            // last line is the one to judge.
            if (lines.back().find(field) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    // The 40 commands at 20 a second last about 2 s; the motor has to be seen running within that
    // time, before the tool leaves.
    EXPECT_TRUE(motor_shows(" direction 2 pwm 200 ")) << sim.stdout_text();
    ASSERT_EQ(pub.wait_exit(20s), 0) << pub.stderr_text();
    // Torbank's own message shows that the motor was stopped because its commander left, and not
    // for some other reason.
    EXPECT_TRUE(torbank.wait_for_stderr("left the bus; stopped what it commanded: motor 1", 5s));
    EXPECT_TRUE(motor_shows(" pwm 0 ")) << sim.stdout_text();
}

// A path that no document has must not keep a counted echo waiting for ever.
TEST_F(vantel_tool, a_counted_echo_of_a_missing_field_ends_with_status_1) {
    ASSERT_NO_FATAL_FAILURE(start_robot());
    // Tried with a pattern and with a plain topic. The path counts from the message itself, where
    // battery_state.capacity exists, so with "msg." in front no document has it.
    for (const char* topic : {"robot/*", "robot/robot_states"}) {
        child_process echo(tool({"echo", topic, "-n", "1", "--field", "msg.battery_state.capacity"}));
        ASSERT_EQ(echo.wait_exit(20s), 1) << topic << ": " << echo.stderr_text();
        EXPECT_NE(echo.stderr_text().find("no field msg.battery_state.capacity"), std::string::npos)
            << echo.stderr_text();
        EXPECT_TRUE(echo.stdout_lines().empty()) << echo.stdout_text();
    }
}

TEST_F(vantel_tool, pub_of_a_command_torbank_refuses_exits_1_with_the_refusal) {
    ASSERT_NO_FATAL_FAILURE(start_robot());
    struct refused {
        const char* topic;
        const char* json;
        const char* error;
    };
    // Each case is wrong in one way. Some numbers would look valid if cut to a narrower integer:
    // in eight bits 256 becomes 0 and -244 becomes 12, and in sixteen 70000 becomes 4464. The
    // array has the keys "0" and "1", so "port" is missing. 50.0 stays a double and is therefore a
    // wrong type, not a whole number.
    const refused cases[] = {
        {"robot/set_motor_state", R"({"port": 0, "power": 50.0})", "key power has the wrong type"},
        {"robot/set_motor_state", R"({"port": "zero", "power": 50})", "key port has the wrong type"},
        {"robot/set_motor_state", "[1, 2]", "required key port not found in bson document"},
        {"robot/set_motor_state", R"({"port": 256, "power": 50})", "key port is out of range"},
        {"robot/set_motor_state", R"({"port": 0, "power": 50, "velocity_goal": 40000})",
         "key velocity_goal is out of range"},
        {"robot/set_motor_state", R"({"port": 0, "position_goal": 2147483647})", "key position_goal is out of range"},
        {"robot/set_digital_state", R"({"port": -244, "value": true})", "key port is out of range"},
        {"robot/set_pid_state", R"({"port": 0, "p": 70000, "i": 1, "d": 1, "pd": 1, "id": 1, "dd": 1})",
         "key p is out of range"},
        {"robot/set_servo_state", R"({"port": 0, "position": -1, "enabled": true})", "key position is out of range"},
        {"torbank/set_torbank_state", R"({"update_delay": 2147483647})", "key update_delay is out of range"},
        {"torbank/set_torbank_state", R"({"low_voltage_threshold": {"$numberDouble": "Infinity"}})",
         "key low_voltage_threshold is out of range"},
        {"robot/set_motor_state", R"({"port": 0, "mode": 1.0})", "key mode has the wrong type"},
    };
    // A generous wait: a loaded machine may take a while to run torbank's next cycle.
    for (const refused& c : cases) {
        child_process pub(tool({"pub", c.topic, c.json, "--report-wait", "10"}));
        EXPECT_EQ(pub.wait_exit(30s), 1) << c.json << ": " << pub.stderr_text();
        // Status 1 alone could also mean a missing gateway, so the text of the refusal is checked
        // as well.
        EXPECT_NE(pub.stderr_text().find(std::string("torbank refused the command: ") + c.error), std::string::npos)
            << c.json << ": " << pub.stderr_text();
    }
    // The counterpart to the cases above: a valid command on one of the same topics must end with
    // 0 and mention no refusal.
    child_process accepted(tool({"pub", "robot/set_servo_state", R"({"port": 0, "position": 512, "enabled": true})"}));
    EXPECT_EQ(accepted.wait_exit(30s), 0) << accepted.stderr_text();
    EXPECT_EQ(accepted.stderr_text().find("refused"), std::string::npos) << accepted.stderr_text();
}

} // namespace
