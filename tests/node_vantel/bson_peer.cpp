// A bus peer for the add-on tests, written against libvantel and libbson directly, so the
// script side is checked against documents of exactly known element types.
//   bson_peer fixture   publishes the fixture document on "peer/out" every 50 ms
//   bson_peer burst N   publishes {"i": 0..N-1} on "peer/out" as fast as it spins, once
// In both modes, once "peer/out" has a remote subscriber, and until SIGINT. Every document
// received on "peer/in" is printed as one line "received <canonical extended JSON>".
#include <vantel/gateway_port.hpp>
#include <vantel/node.hpp>
#include <vantel/publisher.hpp>
#include <vantel/spinner.hpp>
#include <vantel/subscriber.hpp>

#include <bson/bson.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void print_received(const vantel::bson& document, void*) {
    char* json = bson_as_canonical_extended_json(document.raw(), nullptr);
    std::printf("received %s\n", json ? json : "(not printable)");
    bson_free(json);
}

// Every element type the conversion knows, and a few it does not, between known ones.
vantel::bson fixture() {
    bson_t* doc = bson_new();
    const uint8_t bytes[] = {1, 2, 3};
    bson_append_int32(doc, "i32", -1, 7);
    bson_append_double(doc, "dbl", -1, 2.5);
    bson_append_int64(doc, "i64", -1, 42);
    bson_append_int64(doc, "i64big", -1, 1099511627777LL);
    bson_append_utf8(doc, "str", -1, "x\0y", 3);
    bson_append_null(doc, "nul", -1);
    bson_append_binary(doc, "bin", -1, BSON_SUBTYPE_USER, bytes, sizeof bytes);
    bson_append_binary(doc, "bin0", -1, BSON_SUBTYPE_BINARY, bytes, 0);
    bson_append_date_time(doc, "date", -1, 0);
    bson_t arr;
    bson_append_array_begin(doc, "arr", -1, &arr);
    bson_append_int32(&arr, "0", -1, 7);
    bson_append_int32(&arr, "1", -1, 8);
    bson_append_array_end(doc, &arr);
    bson_oid_t oid;
    bson_oid_init_from_string(&oid, "0123456789abcdef01234567");
    bson_append_oid(doc, "oid", -1, &oid);
    bson_t sub;
    bson_t inner;
    bson_append_document_begin(doc, "doc", -1, &sub);
    bson_append_document_begin(&sub, "inner", -1, &inner);
    bson_append_bool(&inner, "deep", -1, true);
    bson_append_document_end(&sub, &inner);
    bson_append_document_end(doc, &sub);
    bson_append_regex(doc, "re", -1, "a+", "i");
    bson_append_bool(doc, "f", -1, false);
    bson_append_utf8(doc, "after", -1, "end", -1);
    return vantel::bson(doc, true);
}

vantel::bson counter(int i) {
    bson_t* doc = bson_new();
    bson_append_int32(doc, "i", -1, i);
    return vantel::bson(doc, true);
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool burst = argc == 3 && std::strcmp(argv[1], "burst") == 0;
    if (!burst && !(argc == 2 && std::strcmp(argv[1], "fixture") == 0)) {
        std::fprintf(stderr, "usage: bson_peer fixture | bson_peer burst N\n");
        return 2;
    }
    const int burst_count = burst ? std::atoi(argv[2]) : 0;
    auto node = vantel::node::create_node("bson_peer");
    if (node->start("127.0.0.1", vantel::gateway_port().unwrap()).failure()) {
        std::fprintf(stderr, "Could not connect to the vantel gateway\n");
        return 1;
    }
    auto in = node->subscribe("peer/in", print_received, nullptr);
    auto out = node->advertise("peer/out");
    vantel::register_signal_handlers();
    int sent = 0;
    for (unsigned pass = 0; !vantel::should_exit(); ++pass) {
        (void)vantel::spinner::spin_once();
        if (out->subscriber_count() > 0) {
            if (!burst && pass % 50 == 0) (void)out->publish(fixture());
            // Several per pass, so documents pile up between the script's loop turns.
            for (int k = 0; burst && k < 10 && sent < burst_count; ++k) (void)out->publish(counter(sent++));
        }
        usleep(1000);
    }
    return 0;
}
