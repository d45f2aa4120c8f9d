// The vantel tool against a real gateway and real bus programs.

#include "support/process.hpp"

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using pellar_test::build_path;
using pellar_test::child_process;
using namespace std::chrono_literals;

std::vector<std::string> tool(std::vector<std::string> args) {
    args.insert(args.begin(), build_path("tools/vantel"));
    return args;
}

class vantel_tool : public ::testing::Test {
protected:
    void start_gateway() {
        gateway = std::make_unique<child_process>(std::vector<std::string>{build_path("vanteld/vanteld")});
        ASSERT_TRUE(pellar_test::wait_for_tcp_port(pellar_test::gateway_port(), 5s));
    }

    // Gateway, co-processor simulator and torbank, once torbank publishes its state.
    void start_robot() {
        start_gateway();
        const std::string socket = dir.file("spi.sock");
        simulator =
            std::make_unique<child_process>(std::vector<std::string>{build_path("sim/pellar-sim"), "--socket", socket},
                                            child_process::options{{}, "", true});
        ASSERT_TRUE(simulator->wait_for_stdout("pellar-sim listening on", 5s));
        daemon = std::make_unique<child_process>(std::vector<std::string>{build_path("torbank/torbank")},
                                                 child_process::options{{"PELLAR_SPI_DEVICE=" + socket}, "", false});
        child_process state(tool({"echo", "robot/robot_states", "--count", "1"}));
        ASSERT_EQ(state.wait_exit(20s), 0) << "torbank publishes no state";
    }

    // Until `vantel list` shows a node subscribed to `topic`.
    bool wait_for_subscription(const std::string& topic) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            child_process list(tool({"list", "--wait", "0.2"}));
            if (list.wait_exit(20s) == 0 && list.stdout_text().find("subscribes: " + topic) != std::string::npos)
                return true;
        }
        return false;
    }

    std::unique_ptr<child_process> gateway;
    std::unique_ptr<child_process> simulator;
    std::unique_ptr<child_process> daemon;
    pellar_test::temp_dir dir;
};

// The "value" strings of the recorded /test packets, in file order.
std::vector<std::string> recorded_values(const std::string& path) {
    std::vector<std::string> values;
    bson_error_t error;
    bson_reader_t* reader = bson_reader_new_from_file(path.c_str(), &error);
    if (reader == nullptr) return values;
    while (const bson_t* record = bson_reader_read(reader, nullptr)) {
        bson_iter_t it;
        if (bson_iter_init(&it, record) && bson_iter_find_descendant(&it, "packet.msg.value", &it)
            && BSON_ITER_HOLDS_UTF8(&it))
            values.emplace_back(bson_iter_utf8(&it, nullptr));
    }
    bson_reader_destroy(reader);
    return values;
}

// Bytes of one recorded packet of {"value": value} on `topic`, as `vantel record` writes it.
std::string record_bytes(double time, const std::string& topic, const std::string& value) {
    bson_t msg = BSON_INITIALIZER, meta = BSON_INITIALIZER, packet = BSON_INITIALIZER, record = BSON_INITIALIZER;
    BSON_APPEND_UTF8(&msg, "value", value.c_str());
    BSON_APPEND_UTF8(&meta, "topic", topic.c_str());
    BSON_APPEND_BOOL(&meta, "droppable", false);
    BSON_APPEND_DOCUMENT(&packet, "meta", &meta);
    BSON_APPEND_DOCUMENT(&packet, "msg", &msg);
    BSON_APPEND_DOUBLE(&record, "time", time);
    BSON_APPEND_UTF8(&record, "topic", topic.c_str());
    BSON_APPEND_DOCUMENT(&record, "packet", &packet);
    std::string bytes(reinterpret_cast<const char*>(bson_get_data(&record)), record.len);
    for (bson_t* d : {&msg, &meta, &packet, &record}) bson_destroy(d);
    return bytes;
}

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST_F(vantel_tool, usage_errors_exit_2_and_missing_gateway_exits_1) {
    struct usage_case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<usage_case> cases = {
        {{}, "Usage: vantel [OPTIONS] SUBCOMMAND"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"echo"}, "topic is required"},
        {{"pub", "/x", "{not json"}, "invalid JSON document"},
        {{"pub", "/x", "{}", "--rate", "fast"}, "--rate: needs a positive number, not 'fast'"},
        {{"pub", "/x", "{}", "--rate=0"}, "--rate: needs a positive number, not '0'"},
        {{"echo", "/x", "--bogus", "1"}, "--bogus"},
        {{"echo", "/x", "--count"}, "--count"},
        {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
    };
    for (const auto& c : cases) {
        child_process run(tool(c.args));
        EXPECT_EQ(run.wait_exit(10s), 2) << c.message;
        EXPECT_NE(run.stderr_text().find(c.message), std::string::npos) << run.stderr_text();
    }

    struct help_case {
        std::vector<std::string> args;
        std::string text;
    };
    const std::vector<help_case> helps = {
        {{"--help"}, "Exit status: 0 done, 1 no gateway"},
        {{"help"}, "Subcommands:"},
        {{"help", "pub"}, "Usage: vantel pub [OPTIONS] topic document"},
        {{"pub", "--help"}, "Usage: vantel pub [OPTIONS] topic document"},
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
    while (pellar_test::wait_for_tcp_port(pellar_test::gateway_port(), 0ms)
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    child_process orphan(tool({"echo", "/x"}));
    EXPECT_EQ(orphan.wait_exit(10s), 1);
    EXPECT_NE(orphan.stderr_text().find("Could not connect to the vantel gateway"), std::string::npos);
}

TEST_F(vantel_tool, the_usual_count_forms_each_stop_after_one_document) {
    start_gateway();
    child_process publisher({build_path("examples/vantel_pub")});
    ASSERT_TRUE(publisher.wait_for_stdout("published test", 5s));
    for (const std::vector<std::string>& form :
         std::vector<std::vector<std::string>>{{"--count", "1"}, {"--count=1"}, {"-n", "1"}, {"-n1"}, {"--once"}}) {
        std::vector<std::string> args{"echo", "/test"};
        args.insert(args.end(), form.begin(), form.end());
        child_process echo(tool(args));
        ASSERT_EQ(echo.wait_exit(20s), 0) << form[0] << ": " << echo.stderr_text();
        EXPECT_EQ(echo.stdout_lines().size(), 1u) << form[0] << ": " << echo.stdout_text();
    }
    child_process unheard(tool({"echo", "/nobody", "--count", "1", "--timeout", "0.5"}));
    EXPECT_EQ(unheard.wait_exit(20s), 1);
    EXPECT_NE(unheard.stderr_text().find("0 of 1 documents of /nobody within 0.5 s"), std::string::npos)
        << unheard.stderr_text();
    child_process bounded(tool({"hz", "/test", "--timeout", "1.5", "--window", "0.5"}));
    EXPECT_EQ(bounded.wait_exit(20s), 0);
    EXPECT_NE(bounded.stdout_text().find("/test: "), std::string::npos) << bounded.stdout_text();
}

// Voluntary context switches of the process's main thread so far.
long main_thread_wakeups(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

TEST_F(vantel_tool, an_idle_echo_sleeps_until_there_is_work) {
    start_gateway();
    child_process echo(tool({"echo", "/nothing/here", "-n", "1"}));
    std::this_thread::sleep_for(500ms);
    const long before = main_thread_wakeups(echo.pid());
    std::this_thread::sleep_for(1s);
    const long after = main_thread_wakeups(echo.pid());
    ASSERT_GE(before, 0);
    std::printf("figures: an idle vantel echo woke %ld times in 1 s\n", after - before);
    // Polling every millisecond made about a thousand in that second.
    EXPECT_LT(after - before, 50);
}

TEST_F(vantel_tool, patterns_pick_the_announced_topics_they_match) {
    start_gateway();
    child_process publisher({build_path("examples/vantel_pub")});
    ASSERT_TRUE(publisher.wait_for_stdout("published test", 5s));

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
    child_process miss(tool({"record", none, "/x*", "--duration", "1"}));
    child_process hit(tool({"record", some, "/t*", "--duration", "1"}));
    ASSERT_EQ(miss.wait_exit(20s), 0) << miss.stderr_text();
    ASSERT_EQ(hit.wait_exit(20s), 0) << hit.stderr_text();
    EXPECT_TRUE(recorded_values(none).empty());
    EXPECT_FALSE(recorded_values(some).empty());
}

TEST_F(vantel_tool, info_and_play_refuse_files_that_are_no_whole_recording) {
    const std::string text = dir.file("notes.txt"), cut = dir.file("cut.bson"), empty = dir.file("empty.bson");
    write_file(text, "hello, this is no recording\n");
    write_file(empty, "");
    // Two whole records, then half of a third.
    std::string records;
    for (int i = 0; i < 3; ++i) records += record_bytes(0.1 * i, "/test", "test" + std::to_string(i));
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
            if (command == "info" && b.path == empty) continue;
            child_process run(tool({command, b.path}));
            EXPECT_EQ(run.wait_exit(10s), 1) << command << " " << b.path;
            EXPECT_NE(run.stderr_text().find(b.message), std::string::npos) << run.stderr_text();
        }
    }
    const std::string whole = dir.file("whole.bson");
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
    child_process echo(tool({"echo", "*", "-n", "6", "--timeout", "30"}));
    child_process other(tool({"echo", "/other"}));
    ASSERT_TRUE(wait_for_subscription("/other"));
    child_process play(tool({"play", file, "--loop", "--topics", "/test", "--speed", "4", "--timeout", "20"}));
    ASSERT_EQ(echo.wait_exit(40s), 0) << echo.stderr_text();
    play.send_signal(SIGINT);
    EXPECT_EQ(play.wait_exit(10s), 0);
    std::string values;
    for (const auto& line : echo.stdout_lines()) values += line.substr(line.rfind(": \"") + 3, 1);
    EXPECT_EQ(values.size(), 6u);
    EXPECT_EQ(values.find_first_not_of("ac"), std::string::npos) << values;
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
    parse.close_stdin();
    EXPECT_EQ(parse.wait_exit(20s), 0) << parse.stderr_text();
    EXPECT_TRUE(parse.wait_for_stdout("parsed 3", 1s));

    child_process packed(tool({"echo", "/test", "--count", "1", "--packed"}));
    ASSERT_EQ(packed.wait_exit(20s), 0);
    EXPECT_NE(packed.stdout_text().find("\"meta\""), std::string::npos) << packed.stdout_text();
    EXPECT_NE(packed.stdout_text().find("\"topic\" : \"/test\""), std::string::npos) << packed.stdout_text();
}

TEST_F(vantel_tool, recording_replays_the_same_documents_in_order) {
    start_gateway();
    const std::string file = dir.file("test.bson");
    {
        child_process record(tool({"record", file, "/test", "--duration", "2.5"}));
        child_process publisher({build_path("examples/vantel_pub")});
        ASSERT_EQ(record.wait_exit(20s), 0) << record.stderr_text();
    }
    const auto recorded = recorded_values(file);
    ASSERT_GE(recorded.size(), 5u);

    child_process echo(tool({"echo", "/test", "--count", std::to_string(recorded.size())}));
    // Play waits for the subscription however long the echo takes to start.
    child_process play(tool({"play", file, "--speed", "4", "--timeout", "20"}));
    ASSERT_EQ(play.wait_exit(30s), 0) << play.stderr_text();
    ASSERT_EQ(echo.wait_exit(20s), 0) << echo.stderr_text();
    std::vector<std::string> replayed;
    for (const auto& line : echo.stdout_lines()) {
        const auto start = line.find("\"value\" : \"") + 11;
        replayed.push_back(line.substr(start, line.find('"', start) - start));
    }
    EXPECT_EQ(replayed, recorded);
}

TEST_F(vantel_tool, pub_moves_a_simulated_motor_through_torbank) {
    ASSERT_NO_FATAL_FAILURE(start_robot());
    child_process& sim = *simulator;
    child_process& torbank = *daemon;

    child_process capacity(tool({"echo", "robot/robot_states", "--once", "--field", "battery_state.capacity"}));
    ASSERT_EQ(capacity.wait_exit(20s), 0) << capacity.stderr_text();
    ASSERT_EQ(capacity.stdout_lines().size(), 1u);
    EXPECT_GT(std::stod(capacity.stdout_lines()[0]), 0.0) << capacity.stdout_text();

    // The motor runs while the publishing tool is on the bus and stops once it has left.
    child_process pub(tool({"pub", "robot/set_motor_state", "{\"port\": 1, \"power\": 50, \"direction\": 2}", "--count",
                            "40", "--rate", "20"}));
    const auto motor_shows = [&sim](const std::string& field) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (size_t asked = 1; std::chrono::steady_clock::now() < deadline; ++asked) {
            sim.write_stdin("get motor 1\n");
            if (!sim.wait_for_stdout_count("motor 1 ", asked, 5s)) return false;
            const std::vector<std::string> lines = sim.stdout_lines();
            if (lines.back().find(field) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    EXPECT_TRUE(motor_shows(" direction 2 pwm 200 ")) << sim.stdout_text();
    ASSERT_EQ(pub.wait_exit(20s), 0) << pub.stderr_text();
    EXPECT_TRUE(torbank.wait_for_stderr("left the bus; stopped what it commanded: motor 1", 5s));
    EXPECT_TRUE(motor_shows(" pwm 0 ")) << sim.stdout_text();
}

// A path that no document has must not keep a counted echo waiting for ever.
TEST_F(vantel_tool, a_counted_echo_of_a_missing_field_ends_with_status_1) {
    ASSERT_NO_FATAL_FAILURE(start_robot());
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
        EXPECT_NE(pub.stderr_text().find(std::string("torbank refused the command: ") + c.error), std::string::npos)
            << c.json << ": " << pub.stderr_text();
    }
    child_process accepted(tool({"pub", "robot/set_servo_state", R"({"port": 0, "position": 512, "enabled": true})"}));
    EXPECT_EQ(accepted.wait_exit(30s), 0) << accepted.stderr_text();
    EXPECT_EQ(accepted.stderr_text().find("refused"), std::string::npos) << accepted.stderr_text();
}

} // namespace
