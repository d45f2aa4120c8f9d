#include "client.hpp"
#include "clock.hpp"

#include "dds_message.h"

#include <dds/dds.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace bench {

namespace {

// Samples each writer and reader keeps per topic (reliable keep-last). The reader takes each
// one in its listener as it arrives, so its history hardly fills.
constexpr int32_t history_depth = 1000;

// DDS topic names take no slashes: "/bench1" becomes "bench1", "/a/b" "a_b". BENCH_DDS_RUN
// (the runner's id) comes first, so that two runs on one machine never share a topic even
// should their domains meet.
std::string topic_name_of(const std::string& topic) {
    std::string name;
    if (const char* run = std::getenv("BENCH_DDS_RUN")) name = std::string("run") + run + "_";
    for (char c : topic) {
        if (c != '/')
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    return name;
}

dds_qos_t* reliable_keep_last() {
    dds_qos_t* qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, history_depth);
    dds_qset_durability(qos, DDS_DURABILITY_VOLATILE);
    return qos;
}

} // namespace

// Cyclone DDS as its users run it: brokerless, one participant per client, reliable
// keep-last, samples taken in the library's listener on its receive thread (stamped there,
// as the MQTT and NATS clients stamp theirs). Where it may send is the runner's
// CYCLONEDDS_URI, which keeps it on loopback (dds_config() in the runner).
class dds_client : public bus_client {
public:
    dds_client() : _participant(dds_create_participant(DDS_DOMAIN_DEFAULT, nullptr, nullptr)) {
        if (_participant < 0)
            throw std::runtime_error(std::string("dds participant failed: ") + dds_strretcode(_participant));
    }
    ~dds_client() override { dds_delete(_participant); }

    void subscribe(const std::string& topic) override {
        dds_listener_t* listener = dds_create_listener(this);
        dds_lset_data_available(listener, &dds_client::available);
        dds_qos_t* qos = reliable_keep_last();
        const dds_entity_t reader = dds_create_reader(_participant, topic_of(topic), qos, listener);
        dds_delete_qos(qos);
        dds_delete_listener(listener);
        if (reader < 0) throw std::runtime_error(std::string("dds reader failed: ") + dds_strretcode(reader));
    }
    // A writer knows its matched readers, as vantel's publisher knows its subscribers. A
    // reader may match the writer a moment after the writer matched it, and a volatile reader
    // misses what came before: give that a moment as well.
    bool wait_for_subscribers(const std::string& topic, unsigned subscribers,
                              std::chrono::milliseconds timeout) override {
        const dds_entity_t writer = writer_of(topic);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            dds_publication_matched_status_t status;
            if (dds_get_publication_matched_status(writer, &status) == DDS_RETCODE_OK
                && status.current_count >= subscribers)
                break;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
    }
    void publish(const std::string& topic, const std::vector<uint8_t>& payload, bool) override {
        bench_message sample;
        sample.payload._maximum = sample.payload._length = static_cast<uint32_t>(payload.size());
        sample.payload._buffer = const_cast<uint8_t*>(payload.data());
        sample.payload._release = false;
        (void)dds_write(writer_of(topic), &sample);
    }
    void poll(std::chrono::microseconds budget) override {
        std::vector<message> batch;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _arrived.wait_for(lock, budget, [this] { return !_inbox.empty(); });
            batch.swap(_inbox);
        }
        for (const auto& m : batch)
            if (on_message) on_message(m.bytes.data(), m.bytes.size(), m.arrived_ns);
    }
    // Blocks until every matched reader has acknowledged what was written.
    void flush(std::chrono::milliseconds timeout) override {
        for (const auto& [name, writer] : _writers) {
            (void)name;
            (void)dds_wait_for_acks(writer, DDS_MSECS(timeout.count()));
        }
    }

private:
    struct message {
        std::vector<uint8_t> bytes;
        int64_t arrived_ns;
    };

    dds_entity_t topic_of(const std::string& topic) {
        auto& t = _topics[topic];
        if (t <= 0) {
            t = dds_create_topic(_participant, &bench_message_desc, topic_name_of(topic).c_str(), nullptr, nullptr);
            if (t < 0) throw std::runtime_error(std::string("dds topic failed: ") + dds_strretcode(t));
        }
        return t;
    }
    dds_entity_t writer_of(const std::string& topic) {
        auto& w = _writers[topic];
        if (w <= 0) {
            dds_qos_t* qos = reliable_keep_last();
            w = dds_create_writer(_participant, topic_of(topic), qos, nullptr);
            dds_delete_qos(qos);
            if (w < 0) throw std::runtime_error(std::string("dds writer failed: ") + dds_strretcode(w));
        }
        return w;
    }

    static void available(dds_entity_t reader, void* self) {
        auto* client = static_cast<dds_client*>(self);
        void* samples[16];
        dds_sample_info_t infos[16];
        for (;;) {
            samples[0] = nullptr; // the library lends its own buffers
            const dds_return_t n = dds_take(reader, samples, infos, 16, 16);
            if (n <= 0) return;
            const int64_t arrived = now_ns();
            {
                std::lock_guard<std::mutex> lock(client->_mutex);
                for (dds_return_t i = 0; i < n; ++i) {
                    if (!infos[i].valid_data) continue;
                    const auto* m = static_cast<const bench_message*>(samples[i]);
                    client->_inbox.push_back(
                        {std::vector<uint8_t>(m->payload._buffer, m->payload._buffer + m->payload._length), arrived});
                }
            }
            client->_arrived.notify_one();
            (void)dds_return_loan(reader, samples, n);
        }
    }

    dds_entity_t _participant;
    std::map<std::string, dds_entity_t> _topics;
    std::map<std::string, dds_entity_t> _writers;
    std::mutex _mutex;
    std::condition_variable _arrived;
    std::vector<message> _inbox;
};

std::unique_ptr<bus_client> make_dds_client(uint16_t) { return std::make_unique<dds_client>(); }

} // namespace bench
