#include "client.hpp"
#include "clock.hpp"

#include <zmq.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace bench {

namespace {

// With BENCH_ZMQ_IPC set, clients take the proxy's ipc:// endpoints (that prefix, "-" and the
// port) instead of its TCP ports: ZeroMQ's own local transport.
const char* local_prefix() { return std::getenv("BENCH_ZMQ_IPC"); }

std::string endpoint_of(uint16_t port, const char* ipc_prefix) {
    if (ipc_prefix != nullptr) return std::string("ipc://") + ipc_prefix + "-" + std::to_string(port);
    return "tcp://127.0.0.1:" + std::to_string(port);
}

} // namespace

// ZeroMQ PUB/SUB through an XSUB/XPUB proxy: publishers connect to port, subscribers to port + 1.
class zmq_client : public bus_client {
public:
    explicit zmq_client(uint16_t port) : _port(port), _context(zmq_ctx_new()) {}
    // Both sockets must be closed before zmq_ctx_term, which blocks while one is open. Linger 0
    // discards what is still queued, so termination does not wait for an unreachable peer.
    ~zmq_client() override {
        int zero = 0;
        for (void* s : {_pub, _sub})
            if (s != nullptr) {
                zmq_setsockopt(s, ZMQ_LINGER, &zero, sizeof zero);
                zmq_close(s);
            }
        zmq_ctx_term(_context);
    }

    void subscribe(const std::string& topic) override {
        if (_sub == nullptr) {
            _sub = zmq_socket(_context, ZMQ_SUB);
            connect(_sub, _port + 1);
        }
        // ZeroMQ matches by prefix: a subscription to "a" also receives "ab", and an empty topic
        // receives everything.
        zmq_setsockopt(_sub, ZMQ_SUBSCRIBE, topic.data(), topic.size());
    }
    bool wait_for_subscribers(const std::string&, unsigned, std::chrono::milliseconds) override {
        // The proxy passes subscriptions on to a new publisher only after it connects; like
        // every PUB/SUB user, give that a moment instead of losing the first messages.
        publisher();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return true;
    }
    void publish(const std::string& topic, const std::vector<uint8_t>& payload, bool) override {
        void* pub = publisher();
        // The topic goes first because SUB sockets filter on the first frame; ZMQ_SNDMORE joins
        // both frames into one message.
        zmq_send(pub, topic.data(), topic.size(), ZMQ_SNDMORE);
        zmq_send(pub, payload.data(), payload.size(), 0);
    }
    void poll(std::chrono::microseconds budget) override {
        if (_sub == nullptr) {
            std::this_thread::sleep_for(budget);
            return;
        }
        zmq_pollitem_t item = {_sub, 0, ZMQ_POLLIN, 0};
        // Rounded down to whole milliseconds but at least 1: 2500 us waits 2 ms, while 400 us
        // would give 0 and turn the caller's loop into a busy spin.
        const long ms = std::max<long>(1, static_cast<long>(budget.count() / 1000));
        if (zmq_poll(&item, 1, ms) <= 0) return;
        // One wake-up drains the whole queue, so the call can outlast its budget while messages
        // keep arriving.
        while (true) {
            zmq_msg_t topic, body;
            zmq_msg_init(&topic);
            if (zmq_msg_recv(&topic, _sub, ZMQ_DONTWAIT) < 0) {
                zmq_msg_close(&topic);
                return;
            }
            zmq_msg_init(&body);
            // Needs no ZMQ_DONTWAIT: ZeroMQ delivers multipart messages whole, so the body is
            // there once the topic is.
            zmq_msg_recv(&body, _sub, 0);
            // The payload pointer is valid only during the callback, as the body is closed right
            // after it.
            if (on_message) on_message(static_cast<const uint8_t*>(zmq_msg_data(&body)), zmq_msg_size(&body), now_ns());
            zmq_msg_close(&body);
            zmq_msg_close(&topic);
        }
    }
    void flush(std::chrono::milliseconds timeout) override {
        // The socket's own thread writes; lingering at close lets it finish.
        std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(200)));
    }

private:
    void* publisher() {
        if (_pub == nullptr) {
            _pub = zmq_socket(_context, ZMQ_PUB);
            connect(_pub, _port);
        }
        return _pub;
    }
    static void connect(void* socket, uint16_t port) {
        const std::string endpoint = endpoint_of(port, local_prefix());
        if (zmq_connect(socket, endpoint.c_str()) != 0) throw std::runtime_error("zmq connect failed");
    }

    uint16_t _port;
    void* _context;
    void* _pub = nullptr;
    void* _sub = nullptr;
};

std::unique_ptr<bus_client> make_zmq_client(uint16_t port) { return std::make_unique<zmq_client>(port); }

// Forwards between publishers (XSUB at port) and subscribers (XPUB at port + 1) until killed,
// on TCP and, with an ipc prefix, on ipc:// as well.
int run_zmq_proxy(uint16_t port, const char* ipc_prefix) {
    void* context = zmq_ctx_new();
    void* xsub = zmq_socket(context, ZMQ_XSUB);
    void* xpub = zmq_socket(context, ZMQ_XPUB);
    if (zmq_bind(xsub, endpoint_of(port, nullptr).c_str()) != 0
        || zmq_bind(xpub, endpoint_of(port + 1, nullptr).c_str()) != 0)
        return 1;
    if (ipc_prefix != nullptr
        && (zmq_bind(xsub, endpoint_of(port, ipc_prefix).c_str()) != 0
            || zmq_bind(xpub, endpoint_of(port + 1, ipc_prefix).c_str()) != 0))
        return 1;
    zmq_proxy(xsub, xpub, nullptr);
    return 0;
}

} // namespace bench
