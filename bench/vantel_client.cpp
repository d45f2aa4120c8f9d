#include "client.hpp"
#include "clock.hpp"

#include <vantel/vantel.hpp>

#include <map>
#include <stdexcept>
#include <thread>

namespace bench {

// The bus as a program uses it: one node, joined to vanteld, spun from the main loop.
class vantel_client : public bus_client {
public:
    vantel_client() : _node(vantel::node::create_node("bench")) {
        const vantel::void_result joined = _node->start("127.0.0.1", vantel::gateway_port().unwrap());
        if (!joined) throw std::runtime_error("Could not connect to the vantel gateway: " + joined.message());
    }

    void subscribe(const std::string& topic) override {
        _subs.push_back(_node->subscribe(
            topic,
            [this](const vantel::bson& doc, void*) {
                if (on_message) on_message(bson_get_data(doc.raw()), doc->len, now_ns());
            },
            nullptr));
    }

    bool wait_for_subscribers(const std::string& topic, unsigned subscribers,
                              std::chrono::milliseconds timeout) override {
        auto& pub = publisher(topic);
        const auto start = std::chrono::steady_clock::now();
        while (pub.subscriber_count() < subscribers) {
            if (std::chrono::steady_clock::now() - start > timeout) return false;
            poll(std::chrono::microseconds(1000));
        }
        return true;
    }

    void publish(const std::string& topic, const std::vector<uint8_t>& payload, bool droppable) override {
        bson_t* doc = bson_new_from_data(payload.data(), payload.size());
        auto& pub = publisher(topic);
        pub.set_droppable(droppable);
        // Written onto the socket at once, or queued for the I/O thread: nothing to spin for.
        (void)pub.publish(vantel::bson(doc, true));
    }

    void poll(std::chrono::microseconds budget) override {
        // A wait returns at once for what is already there, so the program spins only when
        // there is work, as a program's own loop does.
        const auto end = std::chrono::steady_clock::now() + budget;
        for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
            if (vantel::spinner::wait_for_work(std::chrono::duration_cast<std::chrono::microseconds>(end - now)))
                (void)vantel::spinner::spin_once();
        }
    }

    // spin_once() serves every node of the process.
    bool polls_whole_process() const override { return true; }

    void flush(std::chrono::milliseconds timeout) override {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (_node->out_queue_count() > 0 && std::chrono::steady_clock::now() < deadline)
            poll(std::chrono::microseconds(1000));
        poll(std::chrono::microseconds(20000));
    }

private:
    vantel::publisher& publisher(const std::string& topic) {
        auto& p = _pubs[topic];
        if (!p) p = _node->advertise(topic);
        return *p;
    }

    std::shared_ptr<vantel::node> _node;
    std::vector<std::shared_ptr<vantel::subscriber>> _subs;
    std::map<std::string, std::shared_ptr<vantel::publisher>> _pubs;
};

std::unique_ptr<bus_client> make_vantel_client() { return std::make_unique<vantel_client>(); }

} // namespace bench
