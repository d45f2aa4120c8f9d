// The vantel tool against a real gateway and real bus programs.

#include "support/process.hpp"

#include <bson/bson.h>
#include <gtest/gtest.h>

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

    std::unique_ptr<child_process> gateway;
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
        if (bson_iter_init(&it, record) && bson_iter_find_descendant(&it, "packet.msg.value", &it) &&
            BSON_ITER_HOLDS_UTF8(&it))
            values.emplace_back(bson_iter_utf8(&it, nullptr));
    }
    bson_reader_destroy(reader);
    return values;
}

TEST_F(vantel_tool, usage_errors_exit_2_and_missing_gateway_exits_1) {
    struct usage_case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<usage_case> cases = {
        {{}, "usage: vantel COMMAND"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"echo"}, "echo needs exactly one TOPIC"},
        {{"pub", "/x", "{not json"}, "invalid JSON document"},
        {{"pub", "/x", "{}", "--rate", "fast"}, "--rate needs a positive number"},
        {{"echo", "/x", "--bogus", "1"}, "unknown option --bogus"},
    };
    for (const auto& c : cases) {
        child_process run(tool(c.args));
        EXPECT_EQ(run.wait_exit(10s), 2) << c.message;
        EXPECT_NE(run.stderr_text().find(c.message), std::string::npos) << run.stderr_text();
    }
    child_process help(tool({"pub", "--help"}));
    EXPECT_EQ(help.wait_exit(10s), 0);
    EXPECT_NE(help.stdout_text().find("usage: vantel pub TOPIC JSON"), std::string::npos);

    // A gateway of an earlier test may still be on its way out.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pellar_test::wait_for_tcp_port(pellar_test::gateway_port(), 0ms) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    child_process orphan(tool({"echo", "/x"}));
    EXPECT_EQ(orphan.wait_exit(10s), 1);
    EXPECT_NE(orphan.stderr_text().find("Could not connect to the vantel gateway"), std::string::npos);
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
    child_process parse({"/usr/bin/env", "node", "-e",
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
    std::this_thread::sleep_for(500ms); // let the echo subscription reach the gateway
    child_process play(tool({"play", file, "--speed", "4"}));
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
    start_gateway();
    const std::string socket = dir.file("spi.sock");
    child_process sim({build_path("sim/pellar-sim"), "--socket", socket}, {{}, "", true});
    ASSERT_TRUE(sim.wait_for_stdout("pellar-sim listening on", 5s));
    child_process torbank({build_path("torbank/torbank")}, {{"PELLAR_SPI_DEVICE=" + socket}, "", false});
    child_process state(tool({"echo", "robot/robot_states", "--count", "1"}));
    ASSERT_EQ(state.wait_exit(20s), 0) << "torbank publishes no state";

    // The motor runs while the publishing tool is on the bus and stops once it has left.
    child_process pub(tool({"pub", "robot/set_motor_state", "{\"port\": 1, \"power\": 50}", "--count", "40",
                            "--rate", "20"}));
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
    EXPECT_TRUE(motor_shows(" pwm 200 ")) << sim.stdout_text();
    ASSERT_EQ(pub.wait_exit(20s), 0) << pub.stderr_text();
    EXPECT_TRUE(torbank.wait_for_stdout("left the bus; stopped what it commanded: motor 1", 5s));
    EXPECT_TRUE(motor_shows(" pwm 0 ")) << sim.stdout_text();
}

} // namespace
