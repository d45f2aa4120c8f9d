// vantel_sub: prints every document received on "/test" as JSON until SIGINT.
#include <vantel/gateway_port.hpp>
#include <vantel/node.hpp>
#include <vantel/spinner.hpp>
#include <vantel/subscriber.hpp>

#include <bson/bson.h>

#include <cstdio>

namespace {

// Connects a node to the gateway over loopback, subscribes print_document to the topic, then
// alternates between spinning and waiting until exit is requested. The callback writes a document
// to stdout as one line of JSON; one it cannot show is reported on stderr and skipped, so the loop
// carries on.
void print_document(const vantel::bson& document, void*) {
    if (document.raw() == nullptr) {
        std::fprintf(stderr, "Received a packet without a document\n");
        return;
    }
    char* json = bson_as_json(document.raw(), nullptr);
    if (json == nullptr) {
        std::fprintf(stderr, "Received a document that cannot be shown as JSON\n");
        return;
    }
    std::printf("%s\n", json);
    // The string was allocated by libbson for the caller, so it is released with libbson's own
    // bson_free.
    bson_free(json);
}

} // namespace

int main() {
    // Without line buffering, documents sent to a pipe would sit in the buffer.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const vantel::result<uint16_t> port = vantel::gateway_port();
    if (port.failure()) {
        std::fprintf(stderr, "%s\n", port.message().c_str());
        return 1;
    }
    std::shared_ptr<vantel::node> node = vantel::node::create_node("node");
    if (node->start("127.0.0.1", port.unwrap()).failure()) {
        std::fprintf(stderr, "Could not connect to the vantel gateway\n");
        return 1;
    }
    std::shared_ptr<vantel::subscriber> subscriber = node->subscribe("/test", print_document, nullptr);
    vantel::register_signal_handlers();
    while (!vantel::should_exit()) {
        (void)vantel::spinner::spin_once();
        (void)vantel::spinner::wait_for_work();
    }
    return 0;
}
