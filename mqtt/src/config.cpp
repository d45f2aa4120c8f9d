/*
 * Loads the YAML settings and checks them as they are read, so that a config which comes out of
 * load_config() has passed the range and name checks here. read() walks the sections, and its
 * helpers either return a value or call fail(), which throws bad_setting with the key's path.
 * load_config() catches that, adds the file's name and returns a failed result. Missing optional
 * keys keep the defaults of the config struct. The password is read separately by read_password().
 */
#include "config.hpp"

#include <torbank/command_contract.hpp>
#include <torbank/state_keys.hpp>

#include <yaml-cpp/yaml.h>

#include <fstream>
#include <set>
#include <stdexcept>

namespace vantel_mqtt {

namespace {

// A key with a wrong value, deep in the reading; load_config() turns it into its failure.
struct bad_setting : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn, it lets scalar() end in a catch block without returning a value.
[[noreturn]] void fail(const std::string& where, const std::string& what) { throw bad_setting(where + ": " + what); }

// The fallback applies to a key that is absent. A key written with no value, such as a bare
// "port:", is defined but null and is refused as not a single value.
template <typename T>
T scalar(const YAML::Node& node, const std::string& where, const T& fallback) {
    if (!node) return fallback;
    if (!node.IsScalar()) fail(where, "needs a single value");
    try {
        return node.as<T>();
    } catch (const YAML::Exception&) {
        fail(where, "has the wrong type: '" + node.Scalar() + "'");
    }
}

// MQTT gives '+' and '#' a meaning in subscriptions and forbids NUL, so a name holding one
// would publish where it should not or subscribe to more than it means to.
void check_topic_text(const std::string& text, const std::string& where, bool slash_allowed) {
    // Goes first because front() and back() below need a non-empty string.
    if (text.empty()) fail(where, "must not be empty");
    for (char c : text) {
        if (c == '+' || c == '#' || c == '\0') fail(where, "must not contain '+', '#' or NUL: '" + text + "'");
        // The robot's name has to be one level, since mqtt_topic() joins prefix, robot and rest
        // with '/'. The prefix and bus topics may have several.
        if (c == '/' && !slash_allowed) fail(where, "must not contain '/': '" + text + "'");
    }
    // "arm/state" passes, while "/arm", "arm/" and "arm//state" each contain an empty level and
    // are refused.
    if (text.front() == '/' || text.back() == '/' || text.find("//") != std::string::npos)
        fail(where, "must not have empty levels: '" + text + "'");
}

// A bus topic may not land on the bridge's own names under the robot.
void check_bus_topic(const std::string& name, const std::string& where) {
    check_topic_text(name, where, true);
    // The rfind() from position 0 is a starts-with test: "cmd/stop" is refused, "cmds" is not. A
    // document published under cmd/ would match the link's own "cmd/#" subscription and come back
    // as a command.
    if (name == "status" || name == "cmd_error" || name == "cmd" || name.rfind("cmd/", 0) == 0)
        fail(where, "'" + name + "' would clash with the bridge's own topics");
}

// An entry is either a bare topic name or a map with "bus" and an optional "max_rate". An absent
// list gives no topics, which is allowed.
std::vector<topic_mapping> read_topics(const YAML::Node& node) {
    std::vector<topic_mapping> topics;
    if (!node) return topics;
    if (!node.IsSequence()) fail("topics", "needs a list");
    std::set<std::string> seen;
    for (size_t i = 0; i < node.size(); ++i) {
        const std::string where = "topics[" + std::to_string(i) + "]";
        const YAML::Node entry = node[i];
        topic_mapping mapping;
        if (entry.IsScalar()) {
            mapping.bus_topic = entry.Scalar();
        } else if (entry.IsMap()) {
            mapping.bus_topic = scalar<std::string>(entry["bus"], where + ".bus", "");
            // The robot state topic falls back to 10 Hz and others to 0, meaning no limit. Because
            // this is just the fallback, an explicit max_rate of 0 still sends each robot state.
            const double fallback =
                mapping.bus_topic == torbank_keys::topic::RobotStates ? default_robot_state_rate_hz : 0;
            mapping.max_rate_hz = scalar<double>(entry["max_rate"], where + ".max_rate", fallback);
            for (const auto& key : entry)
                if (key.first.Scalar() != "bus" && key.first.Scalar() != "max_rate")
                    fail(where, "unknown key '" + key.first.Scalar() + "'");
        } else {
            fail(where, "needs a bus topic or {bus, max_rate}");
        }
        // The short form has no max_rate key to fall back from, so the robot state default is set
        // here.
        if (entry.IsScalar() && mapping.bus_topic == torbank_keys::topic::RobotStates)
            mapping.max_rate_hz = default_robot_state_rate_hz;
        // Also catches a map without "bus", whose name is then empty.
        check_bus_topic(mapping.bus_topic, where);
        // Written as a negated >= so that NaN, which YAML can express, is refused as well.
        if (!(mapping.max_rate_hz >= 0) || mapping.max_rate_hz > 1e6) fail(where + ".max_rate", "must be 0 to 1000000");
        // A second entry would create a second forwarder for the same MQTT topic, each with a rate
        // of its own.
        if (!seen.insert(mapping.bus_topic).second) fail(where, "'" + mapping.bus_topic + "' is listed twice");
        topics.push_back(mapping);
    }
    return topics;
}

std::vector<std::string> read_commands(const YAML::Node& node) {
    std::vector<std::string> commands;
    if (!node) return commands;
    if (!node.IsSequence()) fail("commands", "needs a list of bus topics");
    for (size_t i = 0; i < node.size(); ++i) {
        const std::string where = "commands[" + std::to_string(i) + "]";
        const std::string name = scalar<std::string>(node[i], where, "");
        check_bus_topic(name, where);
        commands.push_back(name);
    }
    return commands;
}

// Reports a misspelt key instead of silently running with the default of the one that was meant.
// An absent section passes, since the sections are optional here.
void only_keys(const YAML::Node& node, const std::string& where, const std::set<std::string>& known) {
    if (!node) return;
    if (!node.IsMap()) fail(where, "needs keys");
    for (const auto& key : node)
        if (!known.count(key.first.Scalar())) fail(where, "unknown key '" + key.first.Scalar() + "'");
}

// Milliseconds, within the bounds the command contract gives lease_ms.
int32_t read_lease(const YAML::Node& node, int32_t fallback) {
    // Kept as a long until the bounds are checked, so an oversized number is refused and not
    // truncated by the cast at the end. The default goes through the same check.
    const long lease = scalar<long>(node, "command_lease", fallback);
    const torbank_contract::command_rule* motor = torbank_contract::find_command(torbank_keys::topic::SetMotorState);
    // The bounds come from the contract's own rule for the lease key, so a change there carries
    // over to this setting and its error text.
    for (const torbank_contract::key_rule& key : *motor)
        if (std::string(key.key) == torbank_keys::command::LeaseMs && !(lease >= key.low && lease <= key.high))
            fail("command_lease",
                 "must be " + std::to_string(static_cast<long>(key.low)) + " to "
                     + std::to_string(static_cast<long>(key.high)) + " milliseconds");
    return static_cast<int32_t>(lease);
}

config read(const YAML::Node& root) {
    only_keys(root, "the file", {"robot", "prefix", "broker", "queue_limit", "topics", "commands", "command_lease"});
    config c;
    // The robot has no default: if it is absent, the empty fallback fails the check on the next
    // line.
    c.robot = scalar<std::string>(root["robot"], "robot", "");
    check_topic_text(c.robot, "robot", false);
    c.prefix = scalar<std::string>(root["prefix"], "prefix", c.prefix);
    check_topic_text(c.prefix, "prefix", true);
    const YAML::Node broker = root["broker"];
    only_keys(broker, "broker",
              {"host", "port", "keepalive", "username", "password_file", "tls", "reconnect_min", "reconnect_max"});
    if (broker) {
        c.host = scalar<std::string>(broker["host"], "broker.host", c.host);
        // Read as an int because a uint16_t cannot hold the mistakes: 70000 would wrap to 4464 and
        // look like a valid port.
        const int port = scalar<int>(broker["port"], "broker.port", c.port);
        if (port < 1 || port > 65535) fail("broker.port", "must be 1 to 65535");
        c.port = static_cast<uint16_t>(port);
        c.keepalive_s = scalar<int>(broker["keepalive"], "broker.keepalive", c.keepalive_s);
        if (c.keepalive_s < 5 || c.keepalive_s > 65535) fail("broker.keepalive", "must be 5 to 65535 seconds");
        c.username = scalar<std::string>(broker["username"], "broker.username", "");
        c.password_file = scalar<std::string>(broker["password_file"], "broker.password_file", "");
        c.reconnect_min_s = scalar<double>(broker["reconnect_min"], "broker.reconnect_min", c.reconnect_min_s);
        c.reconnect_max_s = scalar<double>(broker["reconnect_max"], "broker.reconnect_max", c.reconnect_max_s);
        // The negated comparisons refuse NaN too. The order min <= max matters to the link, which
        // doubles its delay from min and caps it at max.
        if (!(c.reconnect_min_s >= 1) || !(c.reconnect_max_s >= c.reconnect_min_s) || c.reconnect_max_s > 3600)
            fail("broker.reconnect_min", "and reconnect_max must be whole seconds with 1 <= min <= max <= 3600");
        const YAML::Node tls = broker["tls"];
        only_keys(tls, "broker.tls", {"ca_file", "cert_file", "key_file"});
        if (tls) {
            c.ca_file = scalar<std::string>(tls["ca_file"], "broker.tls.ca_file", "");
            c.cert_file = scalar<std::string>(tls["cert_file"], "broker.tls.cert_file", "");
            c.key_file = scalar<std::string>(tls["key_file"], "broker.tls.key_file", "");
            // The link turns TLS on by ca_file alone, so a tls section without it would otherwise
            // mean a plain connection.
            if (c.ca_file.empty()) fail("broker.tls", "needs ca_file");
            // True when exactly one of the two is set.
            if (c.cert_file.empty() != c.key_file.empty())
                fail("broker.tls", "needs both cert_file and key_file, or neither");
        }
    }
    // Stands outside the broker block but can fail only through it, as both fields are empty by
    // default.
    if (c.username.empty() && !c.password_file.empty()) fail("broker.password_file", "needs broker.username");
    const long limit = scalar<long>(root["queue_limit"], "queue_limit", static_cast<long>(c.queue_limit));
    if (limit < 1 || limit > 10000000) fail("queue_limit", "must be 1 to 10000000");
    c.queue_limit = static_cast<size_t>(limit);
    c.topics = read_topics(root["topics"]);
    c.commands = read_commands(root["commands"]);
    c.command_lease_ms = read_lease(root["command_lease"], c.command_lease_ms);
    return c;
}

} // namespace

vantel::result<config> load_config(const std::string& path) {
    using loaded = vantel::result<config>;
    // Parsing and reading have separate try blocks. YAML errors from the first already describe
    // their position, and bad_setting from the second names the key. BadFile is caught first
    // because it derives from YAML::Exception.
    YAML::Node root;
    try {
        root = YAML::LoadFile(path);
    } catch (const YAML::BadFile&) {
        return loaded(path + ": cannot be read", 0);
    } catch (const YAML::Exception& e) {
        return loaded(path + ": " + e.what(), 0);
    }
    try {
        return read(root);
    } catch (const bad_setting& e) {
        return loaded(path + ": " + e.what(), 0);
    }
}

vantel::result<std::string> read_password(const std::string& path) {
    std::ifstream in(path);
    if (!in) return vantel::result<std::string>(path + ": the password file cannot be read", 0);
    std::string password;
    // getline drops the '\n', and a '\r' left by a file with Windows line ends is removed below.
    // Other spaces stay part of the password. An empty file yields an empty password, not a
    // failure.
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

} // namespace vantel_mqtt
