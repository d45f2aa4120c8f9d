// Soak: 20 client processes join and leave vanteld at random for SOAK_SECONDS (60 by default,
// 20 in sanitizer builds), some killed with SIGKILL, while publishers send non-droppable
// documents with sequence numbers. Four subscribers and four publishers stay connected
// throughout: each of those subscribers must receive every document of each of those
// publishers, in order, once. Every other subscriber that reports must have heard each
// publisher in order, without gaps. Afterwards vanteld's descriptors, heap and resident memory
// are back at their starting level. SOAK_SEED repeats a run's choices.

#include "gateway_fixture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

using namespace reliability;
using std::chrono::steady_clock;

constexpr int StableSubscribers = 4;
constexpr int StablePublishers = 4;
constexpr int ChurnSlots = 12; // 20 client processes at any time
constexpr const char* PeriodMs = "20";

// What the gateway may keep after the soak: it remembers every node it has heard of (records
// are never forgotten), a few hundred bytes each, and the allocator keeps some slack.
constexpr long HeapToleranceBytes = 1024 * 1024;
constexpr long MemoryToleranceKib = 4 * 1024; // also code and stack pages first touched by the soak

// What a process has open, and its TCP connections, for a failure message.
std::string open_descriptors(pid_t pid) {
    std::string text = "open descriptors of vanteld:\n";
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        text += "  " + entry.path().filename().string() + " -> "
            + std::filesystem::read_symlink(entry.path(), error).string() + "\n";
    const std::string command = "ss -tanp 2>/dev/null | grep 'pid=" + std::to_string(pid) + ",'";
    if (FILE* ss = ::popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, ss)) text += line;
        ::pclose(ss);
    }
    return text;
}

// The gateway's real heap: with the probe library preloaded, each reading first returns
// the heap's free pages to the system, so resident memory afterwards shows what the gateway
// holds rather than the allocator's high-water mark. Under the sanitizers the probe cannot
// be preloaded (their runtime must come first); LeakSanitizer checks vanteld at its exit
// instead, and resident memory is only printed.
class heap_probe {
public:
    explicit heap_probe(const pellar_test::temp_dir& dir)
        : _request(dir.file("probe.request")), _reply(dir.file("probe.reply")) {}

    std::vector<std::string> gateway_env() const {
#if !defined(__SANITIZE_ADDRESS__)
        return {"LD_PRELOAD=" + pellar_test::build_path("tests/reliability/libheap_probe.so"),
                "HEAP_PROBE_REQUEST=" + _request, "HEAP_PROBE_REPLY=" + _reply};
#else
        return {};
#endif
    }
    static constexpr bool available() {
#if defined(__SANITIZE_ADDRESS__)
        return false;
#else
        return true;
#endif
    }
    // Bytes of heap in use after trimming; -1 when the probe did not answer.
    long read() const {
        ::unlink(_reply.c_str());
        std::ofstream(_request) << "go\n";
        if (!pellar_test::wait_for_path(_reply, Wait)) return -1;
        std::ifstream in(_reply);
        std::string word;
        long bytes = -1;
        in >> word >> bytes;
        return bytes;
    }

private:
    std::string _request;
    std::string _reply;
};

int soak_seconds() {
    const char* text = std::getenv("SOAK_SECONDS");
    return text && std::atoi(text) > 0 ? std::atoi(text) : PELLAR_SOAK_DEFAULT_SECONDS;
}

struct churn_slot {
    std::unique_ptr<child_process> client;
    std::string name;
    bool subscriber = false;
    steady_clock::time_point leave_at;
};

struct figures {
    unsigned long started = 0;
    unsigned long killed = 0;
    unsigned long left = 0;
    unsigned long churn_reports = 0;
    unsigned long received = 0;
    unsigned long order_problems = 0;
};

void check_in_order(const std::string& sub, const std::map<std::string, heard>& report, figures& f) {
    for (const auto& [pub, h] : report) {
        f.received += h.count;
        f.order_problems += h.problems;
        EXPECT_EQ(h.problems, 0u) << sub << " heard " << pub << " out of order";
        EXPECT_EQ(static_cast<long>(h.count), h.last - h.first + 1) << sub << " missed documents of " << pub;
    }
}

void end_churn_client(churn_slot& slot, std::mt19937& rng, figures& f) {
    if (!slot.client) return;
    if (std::uniform_int_distribution<int>(0, 9)(rng) < 4) {
        slot.client->send_signal(SIGKILL);
        EXPECT_TRUE(slot.client->wait_exit(Wait).has_value());
        ++f.killed;
    } else if (slot.subscriber) {
        // A client stopped just after it started may not have its SIGINT handler yet.
        EXPECT_TRUE(slot.client->wait_for_stdout("ready", Wait)) << slot.name << ": " << slot.client->stderr_text();
        std::map<std::string, heard> report;
        EXPECT_TRUE(stop_subscriber(*slot.client, report)) << slot.name << ": " << slot.client->stderr_text();
        check_in_order(slot.name, report, f);
        ++f.churn_reports;
        ++f.left;
    } else {
        slot.client->send_signal(SIGINT);
        EXPECT_TRUE(slot.client->wait_exit(Wait).has_value());
        ++f.left;
    }
    slot.client.reset();
}

void start_churn_client(churn_slot& slot, std::mt19937& rng, figures& f) {
    slot.subscriber = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
    slot.name = (slot.subscriber ? "cs" : "cp") + std::to_string(f.started++);
    slot.client = slot.subscriber ? start_client({"sub", slot.name}) : start_client({"pub", slot.name, "1", PeriodMs});
    slot.leave_at = steady_clock::now() + milliseconds(std::uniform_int_distribution<int>(500, 4000)(rng));
}

TEST(soak, churning_clients_lose_nothing_and_leak_nothing) {
    const int seconds = soak_seconds();
    const unsigned seed = std::getenv("SOAK_SEED") ? std::atoi(std::getenv("SOAK_SEED")) : std::random_device()();
    std::printf("soak: %d s, seed %u (SOAK_SEED repeats a run)\n", seconds, seed);
    std::mt19937 rng(seed);

    pellar_test::temp_dir dir;
    heap_probe probe(dir);
    pellar_test::robot_options options;
    options.gateway_env = probe.gateway_env();
    const auto bus = own_gateway(options);
    child_process& gateway = bus->gateway();
    std::this_thread::sleep_for(milliseconds(300));
    const int fds_before = pellar_test::open_descriptor_count(gateway.pid());
    const long heap_before = probe.available() ? probe.read() : -1;
    const long rss_before = resident_kib(gateway.pid());

    std::vector<std::unique_ptr<child_process>> subs, pubs;
    for (int i = 0; i < StableSubscribers; ++i) {
        subs.push_back(start_client({"sub", "s" + std::to_string(i)}));
        ASSERT_TRUE(subs.back()->wait_for_stdout("ready", Wait));
    }
    for (int i = 0; i < StablePublishers; ++i)
        pubs.push_back(start_client({"pub", "p" + std::to_string(i), std::to_string(StableSubscribers), PeriodMs}));
    for (auto& pub : pubs) ASSERT_TRUE(pub->wait_for_stdout("publishing", Wait)) << pub->stderr_text();

    figures f;
    std::vector<churn_slot> slots(ChurnSlots);
    const auto start = steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    auto next_sample = start;
    while (steady_clock::now() < end) {
        if (steady_clock::now() >= next_sample) {
            std::printf("soak: %2lld s, %lu churn clients so far, vanteld %d descriptors, %ld KiB resident\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::seconds>(steady_clock::now() - start).count()),
                        f.started, pellar_test::open_descriptor_count(gateway.pid()), resident_kib(gateway.pid()));
            next_sample += std::chrono::seconds(10);
        }
        for (churn_slot& slot : slots) {
            if (slot.client && steady_clock::now() < slot.leave_at) continue;
            end_churn_client(slot, rng, f);
            start_churn_client(slot, rng, f);
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    for (churn_slot& slot : slots) end_churn_client(slot, rng, f);

    std::map<std::string, long> sent;
    for (int i = 0; i < StablePublishers; ++i) {
        const std::string name = "p" + std::to_string(i);
        sent[name] = stop_publishing(*pubs[i], name);
        EXPECT_GT(sent[name], 0) << name << ": " << pubs[i]->stderr_text();
    }
    std::this_thread::sleep_for(milliseconds(2000)); // the last documents are on their way
    unsigned long expected = 0, stable_received = 0;
    for (int i = 0; i < StableSubscribers; ++i) {
        const std::string name = "s" + std::to_string(i);
        std::map<std::string, heard> report;
        ASSERT_TRUE(stop_subscriber(*subs[i], report)) << name << ": " << subs[i]->stderr_text();
        check_in_order(name, report, f);
        for (const auto& [pub, count] : sent) {
            const heard h = report[pub];
            expected += count;
            stable_received += h.count;
            EXPECT_EQ(h.first, 0) << name << " from " << pub;
            EXPECT_EQ(h.last, count - 1) << name << " from " << pub;
            EXPECT_EQ(static_cast<long>(h.count), count) << name << " from " << pub;
        }
    }
    for (auto& pub : pubs) {
        pub->send_signal(SIGINT);
        EXPECT_TRUE(pub->wait_exit(Wait).has_value());
    }
    subs.clear();
    pubs.clear();

    // The gateway notices the last disconnections on its next passes, which a loaded machine
    // may delay. The wait covers the gateway's own bounds on a connection (its document
    // deadline, a stalled writer's), so a descriptor open after it is a leak, not haste.
    int fds_after = -1;
    const auto gateway_bound = milliseconds(5000 + 2000) + Wait;
    for (const auto waited = steady_clock::now();
         fds_after != fds_before && steady_clock::now() - waited < gateway_bound;) {
        std::this_thread::sleep_for(milliseconds(100));
        fds_after = pellar_test::open_descriptor_count(gateway.pid());
    }
    const long rss_untrimmed = resident_kib(gateway.pid());
    const long heap_after = probe.available() ? probe.read() : -1;
    const long rss_after = resident_kib(gateway.pid());
    unsigned long stable_sent = 0;
    for (const auto& [pub, count] : sent) stable_sent += count;

    std::printf("soak figures: stable publishers sent %lu documents; stable subscribers expected %lu, "
                "received %lu, lost %lu\n",
                stable_sent, expected, stable_received, expected - std::min(expected, stable_received));
    std::printf("soak figures: churn clients started %lu, SIGKILLed %lu, left with SIGINT %lu (%lu subscriber "
                "reports); documents received by all reporting subscribers %lu, order problems %lu\n",
                f.started, f.killed, f.left, f.churn_reports, f.received, f.order_problems);
    std::printf("soak figures: vanteld descriptors %d before, %d after; resident memory %ld KiB before, "
                "%ld KiB after (%ld KiB before free pages went back); heap in use %ld bytes before, %ld after\n",
                fds_before, fds_after, rss_before, rss_after, rss_untrimmed, heap_before, heap_after);

    EXPECT_EQ(fds_after, fds_before) << open_descriptors(gateway.pid());
    if (probe.available()) {
        EXPECT_GT(heap_after, 0) << "the heap probe did not answer";
        EXPECT_LE(heap_after, heap_before + HeapToleranceBytes);
        EXPECT_LE(rss_after, rss_before + MemoryToleranceKib);
    }
    EXPECT_TRUE(gateway.running()) << gateway.stderr_text();
    gateway.send_signal(SIGINT);
    EXPECT_EQ(gateway.wait_exit(Wait), 0);
}

} // namespace
