// A bus client for the soak and fault tests; it joins the gateway at 127.0.0.1 on VANTEL_PORT.
//
//   soak_client pub NAME MIN_SUBSCRIBERS PERIOD_MS [PAYLOAD_BYTES]
//     Advertises "soak/data" (not droppable), waits until MIN_SUBSCRIBERS remote
//     subscribers are known, then publishes {"pub": NAME, "seq": 0, 1, ...} every PERIOD_MS.
//     SIGUSR1 stops publishing and prints "published NAME COUNT"; the node stays connected.
//   soak_client sub NAME [DELAY_US]
//     Subscribes to "soak/data" and checks, per publisher, that sequence numbers arrive in
//     order without duplicates or gaps; with DELAY_US, takes that long over each document.
//
// SIGINT ends either role; a subscriber then prints one line per publisher heard:
//   "received PUB first F last L count C problems P"
// and "subscriber NAME done". Lines are flushed as written.

#include <vantel/gateway_port.hpp>
#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/spinner.hpp>
#include <vantel/subscriber.hpp>

#include <bson/bson.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

const char* const Topic = "soak/data";
volatile std::sig_atomic_t stop_publishing = 0;

void on_usr1(int) { stop_publishing = 1; }

std::shared_ptr<vantel::node> join(const std::string& name) {
    std::shared_ptr<vantel::node> node = vantel::node::create_node(name);
    if (node->start("127.0.0.1", vantel::gateway_port().unwrap()).failure()) {
        std::fprintf(stderr, "Could not connect to the vantel gateway\n");
        std::exit(1);
    }
    return node;
}

vantel::bson sequence_document(const std::string& name, int32_t seq, const std::string& payload) {
    bson_t* doc = bson_new();
    bson_append_utf8(doc, "pub", -1, name.c_str(), static_cast<int>(name.size()));
    bson_append_int32(doc, "seq", -1, seq);
    if (!payload.empty()) bson_append_utf8(doc, "payload", -1, payload.c_str(), static_cast<int>(payload.size()));
    return vantel::bson(doc, true);
}

int run_publisher(const std::string& name, uint32_t min_subscribers, useconds_t period_us, size_t payload_bytes) {
    std::shared_ptr<vantel::node> node = join(name);
    std::shared_ptr<vantel::publisher> publisher = node->advertise(Topic);
    publisher->set_droppable(false);
    std::signal(SIGUSR1, on_usr1);
    vantel::register_signal_handlers();
    std::printf("ready\n");
    while (publisher->subscriber_count() < min_subscribers && !vantel::should_exit() && !stop_publishing) {
        (void)vantel::spinner::spin_once();
        usleep(1000);
    }
    std::printf("publishing\n");
    const std::string payload(payload_bytes, 'x');
    int32_t sent = 0;
    while (!vantel::should_exit() && !stop_publishing) {
        vantel::void_result published = publisher->publish(sequence_document(name, sent, payload));
        if (published.failure()) {
            std::fprintf(stderr, "publish failed: %s\n", published.message().c_str());
            break;
        }
        ++sent;
        (void)vantel::spinner::spin_once();
        usleep(period_us);
    }
    std::printf("published %s %d\n", name.c_str(), sent);
    while (!vantel::should_exit()) {
        (void)vantel::spinner::spin_once();
        usleep(1000);
    }
    return 0;
}

struct heard {
    int32_t first = 0;
    int32_t last = 0;
    uint64_t count = 0;
    uint64_t problems = 0;
};

std::map<std::string, heard> heard_from;
uint64_t unreadable = 0;
useconds_t delay_per_document = 0;

void on_document(const vantel::bson& document, void*) {
    bson_iter_t pub;
    bson_iter_t seq;
    if (document.raw() == nullptr || !bson_iter_init_find(&pub, document.raw(), "pub") || !BSON_ITER_HOLDS_UTF8(&pub)
        || !bson_iter_init_find(&seq, document.raw(), "seq") || !BSON_ITER_HOLDS_INT32(&seq)) {
        ++unreadable;
        return;
    }
    const int32_t n = bson_iter_int32(&seq);
    heard& h = heard_from[bson_iter_utf8(&pub, nullptr)];
    if (h.count == 0) {
        h.first = n;
    } else if (n != h.last + 1) {
        ++h.problems;
        std::fprintf(stderr, "%s after %d came %d\n", bson_iter_utf8(&pub, nullptr), h.last, n);
    }
    h.last = n;
    ++h.count;
    if (delay_per_document > 0) usleep(delay_per_document);
}

int run_subscriber(const std::string& name) {
    std::shared_ptr<vantel::node> node = join(name);
    std::shared_ptr<vantel::subscriber> subscriber = node->subscribe(Topic, on_document, nullptr);
    vantel::register_signal_handlers();
    std::printf("ready\n");
    while (!vantel::should_exit()) {
        (void)vantel::spinner::spin_once();
        usleep(1000);
    }
    for (const auto& [pub, h] : heard_from)
        std::printf("received %s first %d last %d count %llu problems %llu\n", pub.c_str(), h.first, h.last,
                    static_cast<unsigned long long>(h.count), static_cast<unsigned long long>(h.problems));
    std::printf("subscriber %s done unreadable %llu\n", name.c_str(), static_cast<unsigned long long>(unreadable));
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: soak_client pub NAME MIN_SUBSCRIBERS PERIOD_MS [PAYLOAD_BYTES] | sub NAME [DELAY_US]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "sub") == 0) {
        if (argc == 4) delay_per_document = static_cast<useconds_t>(std::strtoul(argv[3], nullptr, 10));
        return run_subscriber(argv[2]);
    }
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "pub") == 0) {
        const size_t payload = argc == 6 ? std::strtoul(argv[5], nullptr, 10) : 0;
        return run_publisher(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                             static_cast<useconds_t>(std::strtoul(argv[4], nullptr, 10) * 1000), payload);
    }
    return usage();
}
