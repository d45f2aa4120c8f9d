// vantel_sub: prints every document received on "/test" as JSON until SIGINT.
#include <vantel/local_gateway.hpp>
#include <vantel/node.hpp>
#include <vantel/spinner.hpp>
#include <vantel/subscriber.hpp>

#include <bson/bson.h>

#include <cerrno>
#include <cstdio>

namespace {

// Prints one line for each document; one that is absent or cannot be converted is reported on
// stderr, and the program goes on.
void print_document(const vantel::bson& document, void*) {
    if (document.raw() == nullptr) {
        std::fprintf(stderr, "Received a packet without a document\n");
        return;
    }
    // libbson allocates the string, so it goes back through bson_free() rather than free().
    char* json = bson_as_json(document.raw(), nullptr);
    if (json == nullptr) {
        std::fprintf(stderr, "Received a document that cannot be shown as JSON\n");
        return;
    }
    std::printf("%s\n", json);
    bson_free(json);
}

} // namespace

int main() {
    // Each document's line appears at once even when the output is piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::shared_ptr<vantel::node> node = vantel::node::create_node("node");
    const vantel::void_result joined = vantel::join_local_gateway(*node);
    if (joined.failure()) {
        std::fprintf(stderr, "%s\n",
                     joined.code() == EINVAL ? joined.message().c_str() : "Could not connect to the vantel gateway");
        return 1;
    }
    std::shared_ptr<vantel::subscriber> subscriber = node->subscribe("/test", print_document, nullptr);
    vantel::register_signal_handlers();
    // Nothing is timed here, so the wait gets no limit, and should_exit() is tested again whenever
    // it returns.
    while (!vantel::should_exit()) {
        (void)vantel::spinner::spin_once();
        (void)vantel::spinner::wait_for_work();
    }
    return 0;
}
