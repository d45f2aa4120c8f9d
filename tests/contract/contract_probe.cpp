// Puts every case of a case file through torbank's command subscriptions (with the
// co-processor simulator behind the link) and through vantel-mqtt's conversion, and prints one JSON line
// per case: {"torbank": <refusal or null>, "mqtt": <refusal or null>, "exchanges": N}, where
// exchanges counts the frames a refused command made (none is right).

#include "../torbank/command_bus.hpp"
#include "../torbank/link_simulator.hpp"

#include <command_conversion.hpp>
#include <torbank/state_keys.hpp>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// A case for a topic outside this set ends the whole run, so a new command topic must be added
// here before cases can use it.
const std::set<std::string> CommandTopics = {
    torbank_keys::topic::SetMotorState, torbank_keys::topic::SetServoState,   torbank_keys::topic::SetDigitalState,
    torbank_keys::topic::SetPidState,   torbank_keys::topic::SetTorbankState, torbank_keys::topic::Stop,
};

// No text becomes the bare word null, while an empty text becomes a pair of quotes, so a refusal
// without words still differs from acceptance.
std::string quoted(const std::optional<std::string>& text) {
    if (!text) return "null";
    std::string out = "\"";
    for (char c : *text) out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

// The relaxed form writes 1.5 as a plain number rather than wrapped in a type object. libbson
// allocates the text, so it is copied and then released with bson_free.
std::string relaxed_json(const bson_t& document) {
    char* text = bson_as_relaxed_extended_json(&document, nullptr);
    std::string out = text;
    bson_free(text);
    return out;
}

// One case: {"topic": ..., "document": {...}}.
void probe(torbank_test::command_bus& bus, const bson_t& entry, FILE* out) {
    bson_iter_t iter;
    if (!bson_iter_init_find(&iter, &entry, "topic")) return;
    const std::string name = bson_iter_utf8(&iter, nullptr);
    if (CommandTopics.count(name) == 0) {
        std::fprintf(stderr, "contract_probe: %s is no command topic\n", name.c_str());
        std::exit(1);
    }
    (void)bson_iter_init_find(&iter, &entry, "document");
    uint32_t length = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&iter, &length, &data);
    // bson_iter_document merely points into the entry's buffer; bson_new_from_data copies the
    // bytes.
    const vantel::bson document(bson_new_from_data(data, length), true);

    // The counter is a running total, so it is read before sending and the difference is taken:
    // 120 before and 120 after gives 0.
    const uint64_t frames = link_simulator().counts().frames;
    const command_refusal torbank = bus.send(name, document);
    // An accepted command may well make frames, so it is reported as 0 without counting.
    const uint64_t exchanges = torbank ? link_simulator().counts().frames - frames : 0;
    const vantel::result<vantel::bson> mqtt = vantel_mqtt::convert_command(name, relaxed_json(*document.raw()));
    std::fprintf(out, "{\"torbank\": %s, \"mqtt\": %s, \"exchanges\": %llu}\n", quoted(torbank).c_str(),
                 quoted(mqtt.success() ? std::nullopt : std::optional<std::string>(mqtt.message())).c_str(),
                 static_cast<unsigned long long>(exchanges));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: contract_probe CASES.json\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    bson_error_t error;
    const std::string json = text.str();
    bson_t* file =
        bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()), static_cast<ssize_t>(json.size()), &error);
    if (file == nullptr) {
        std::fprintf(stderr, "contract_probe: %s: %s\n", argv[1], error.message);
        return 1;
    }
    // torbank writes "port N" lines; keep them off the verdicts.
    std::fflush(stdout);
    // The duplicate must be taken before freopen: it keeps the real standard output open when
    // descriptor 1 is turned to /dev/null.
    const int verdicts = dup(STDOUT_FILENO);
    (void)freopen("/dev/null", "w", stdout);
    FILE* out = fdopen(verdicts, "w");
    // Built after the redirection, so that lines printed during its construction are dropped too.
    torbank_test::command_bus bus;
    bson_iter_t cases, entry;
    if (bson_iter_init_find(&cases, file, "cases") && bson_iter_recurse(&cases, &entry)) {
        while (bson_iter_next(&entry)) {
            uint32_t length = 0;
            const uint8_t* data = nullptr;
            bson_iter_document(&entry, &length, &data);
            bson_t one;
            // `one` borrows its bytes from `file`, which is why `file` is destroyed after the loop
            // and `one` needs no release.
            if (!bson_init_static(&one, data, length)) continue;
            probe(bus, one, out);
        }
    }
    bson_destroy(file);
    // Flushes the buffered verdicts and closes the duplicate.
    std::fclose(out);
    return 0;
}
