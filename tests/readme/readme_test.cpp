// The README's shell commands and script, taken from the README itself and run as written
// against the gateway, the co-processor simulator and torbank.

#include "support/process.hpp"
#include "support/robot.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using pellar_test::build_path;
using pellar_test::child_process;
using pellar_test::source_path;
using namespace std::chrono_literals;

// The lines of the first fenced block of `language` after the heading `section` of a README.
std::vector<std::string> readme_block(const std::string& section, const std::string& language,
                                      const std::string& readme = "README.md") {
    std::ifstream file(source_path(readme));
    std::string line;
    std::vector<std::string> lines;
    bool in_section = false, in_block = false;
    while (std::getline(file, line)) {
        if (line.rfind("## ", 0) == 0) in_section = line == "## " + section;
        if (!in_section) continue;
        if (!in_block && line == "```" + language) {
            in_block = true;
        } else if (in_block && line == "```") {
            break;
        } else if (in_block) {
            lines.push_back(line);
        }
    }
    return lines;
}

class readme : public ::testing::Test {
protected:
    void SetUp() override { bot = std::make_unique<pellar_test::robot>(); }

    // Whether motor 0 shows `field` in the simulator within the wait.
    bool motor_0_shows(const std::string& field) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (bot->simulator_command("get motor 0", 5s).find(field) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // A line of a README's shell block as a user runs it: the block's `source scripts/env.sh`
    // line from the repository's top (naming this build tree), the line itself in a
    // directory of its own, with a PATH that holds none of the build tree.
    child_process shell(const std::string& setup, const std::string& line) {
        const std::string script = setup.empty() ? line
                                                 : "cd '" + source_path("") + "' && " + setup + " '" + build_path("")
                + "' && cd '" + dir.path() + "' && " + line;
        return child_process({"/bin/bash", "-c", script}, {{"PATH=/usr/local/bin:/usr/bin:/bin"}, dir.path(), false});
    }

    // Runs each line of a shell block (after its setup line) and checks that it ends well
    // and that lines with a word of `shows` print its text.
    void run_block(const std::vector<std::string>& lines,
                   const std::vector<std::pair<std::string, std::string>>& shows) {
        ASSERT_FALSE(lines.empty());
        const std::string env_line = "source scripts/env.sh";
        std::string setup;
        for (const std::string& line : lines) {
            SCOPED_TRACE(line);
            if (line.rfind(env_line, 0) == 0) {
                setup = env_line;
                continue;
            }
            child_process run = shell(setup, line);
            if (line.find("vantel pub robot/set_motor_state") != std::string::npos) {
                EXPECT_TRUE(motor_0_shows(" direction 2 pwm 200 ")) << "the motor does not turn";
            }
            ASSERT_EQ(run.wait_exit(60s), 0) << run.stderr_text();
            for (const auto& [word, text] : shows) {
                if (line.find(word) != std::string::npos) {
                    EXPECT_NE(run.stdout_text().find(text), std::string::npos) << word << ": " << run.stdout_text();
                }
            }
        }
    }

    pellar_test::temp_dir dir;
    std::unique_ptr<pellar_test::robot> bot;
};

TEST_F(readme, the_shell_commands_run_as_written) {
    const std::vector<std::string> lines = readme_block("The bus from the shell", "sh");
    ASSERT_GE(lines.size(), 6u);
    ASSERT_EQ(lines.front().rfind("source scripts/env.sh", 0), 0u) << "the block does not put vantel on the PATH";
    // What each command must show, by a word of it.
    run_block(lines,
              {
                  {"vantel list", "torbank"},
                  {"| jq", "\"capacity\""},
                  {"--field", "\n"},
                  {"vantel hz", "robot/robot_states: "},
                  {"vantel info", "robot/robot_states: "},
              });
    std::ifstream mcap(dir.file("run.mcap"), std::ios::binary);
    char magic[8] = {};
    mcap.read(magic, sizeof magic);
    EXPECT_EQ(std::string(magic + 1, 4), "MCAP");
}

TEST_F(readme, the_tool_examples_run_as_written) {
    const std::vector<std::string> lines = readme_block("Examples", "sh", "tools/README.md");
    ASSERT_GE(lines.size(), 9u);
    ASSERT_EQ(lines.front().rfind("source scripts/env.sh", 0), 0u) << "the block does not put vantel on the PATH";
    run_block(lines,
              {
                  {"vantel topics", "robot/robot_states: 1 publisher, "},
                  {"torbank/torbank_state -n 2", "{ \"topic\" : \"torbank/torbank_state\", \"msg\" : {"},
                  {"-F '%I %t %l bytes'", " robot/robot_states "},
                  {"--csv", "time,topic,battery_state.capacity,battery_state.raw_adc\n"},
                  {"--filter", "\n"},
                  {"vantel bw", "robot/robot_states: "},
                  {"vantel delay", "robot/robot_states: delay mean "},
                  {"vantel info parts_000.mcap", "robot/robot_states: "},
              });
}

TEST_F(readme, the_script_is_heard_and_turns_the_motor) {
    std::string script;
    // The lines come without their line ends, which are put back here so that the script keeps its
    // layout.
    for (const std::string& line : readme_block("Scripts and robot programs", "js")) script += line + "\n";
    ASSERT_NE(script.find("node.publish("), std::string::npos);
    // The temporary stream closes the file at the end of this statement, so the script is complete
    // before node reads it.
    std::ofstream(dir.file("script.js")) << script;
    // `require('./node_vantel')` from beside the script, as from the repository's top.
    ASSERT_EQ(symlink(source_path("node_vantel").c_str(), dir.file("node_vantel").c_str()), 0);
    std::vector<std::string> env{std::string("NODE_VANTEL_BINARY=") + NODE_VANTEL_BINARY};
    if (std::string(NODE_PRELOAD).size() > 0) {
        env.push_back(std::string("LD_PRELOAD=") + NODE_PRELOAD);
        // Turns off the leak report of AddressSanitizer, which would otherwise cover the whole
        // node process and not just the module.
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
    }
    child_process run({"/usr/bin/env", "node", dir.file("script.js")}, {env, dir.path(), false});
    EXPECT_TRUE(motor_0_shows(" direction 2 pwm 200 ")) << run.stderr_text();
    EXPECT_TRUE(run.wait_for_stdout_count(" motor 0 at ", 3, 10s)) << run.stdout_text() << run.stderr_text();
    run.send_signal(SIGINT);
    // Any exit status will do; the script only has to end within 10 seconds of the interrupt.
    EXPECT_TRUE(run.wait_exit(10s).has_value());
    EXPECT_TRUE(motor_0_shows(" pwm 0 ")) << "the motor runs on after the script left";
}

} // namespace
