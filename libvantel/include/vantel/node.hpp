#pragma once
// A process's presence on the bus. Create one with node::create_node, join the gateway
// with start(), then drive it by calling spinner::spin_once() from one thread.
// The node layer takes no locks: every call on a node, its endpoints and the spinner
// must come from one thread at a time.

#include <vantel/bson.hpp>
#include <vantel/gateway_limits.hpp>
#include <vantel/result.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantel {

class publisher;
class subscriber;
class service_impl;

// Called with the packet's msg (or the whole packet document when send-packed is on)
// and the user pointer given at subscription.
using subscriber_callback = std::function<void(const bson&, void*)>;
// Turns a request document into its reply document.
using service_handler = std::function<bson(const bson&)>;
// Called with the id of a node that left the bus (the "origin_id" of its packets).
using node_gone_callback = std::function<void(uint32_t id)>;
// What became of the link to a gateway the node joined.
enum class gateway_event {
    lost,     // the connection is gone; the node keeps trying to rejoin
    rejoined, // joined again, the node's publishers and subscriptions announced anew
};
using gateway_callback = std::function<void(gateway_event)>;

class node {
public:
    // Never returns null. The returned pointer owns the node; endpoints it hands out stay
    // valid (as husks) after the node is gone.
    static std::shared_ptr<node> create_node(const std::string& name);

    // Runs a server of its own and joins the gateway at host:port. Returns once the gateway's
    // node information has arrived (so a publish right away reaches the bus's subscribers);
    // fails when the connection cannot be opened, when the gateway closes it first (as one at
    // its connection limit does; code ECONNRESET) or no information comes within 1 s. Should
    // the connection go later, the node rejoins when the gateway is back (tries 100 ms apart
    // at first, up to 2 s apart, until stop()), so publishing and delivery resume on their own.
    [[nodiscard]] virtual void_result start(const std::string& host, uint16_t port) = 0;
    // Listens for other nodes on host:port ("" = all interfaces, 0 = any free port), within
    // the limits set last (gateway_limits' defaults until then).
    [[nodiscard]] virtual void_result gateway(const std::string& host, uint16_t port) = 0;
    // Drops links and server and turns every endpoint into a husk; always succeeds.
    virtual void_result stop() = 0;
    virtual const std::string& name() const = 0;
    // Not provided: always fails with "NYI".
    virtual result<bson> call(const std::string& topic, const bson& request) = 0;
    virtual std::shared_ptr<service_impl> advertise_service(const std::string& topic,
                                                            const service_handler& handler) = 0;
    virtual std::shared_ptr<publisher> advertise(const std::string& topic) = 0;
    virtual std::shared_ptr<subscriber> subscribe(const std::string& topic, const subscriber_callback& callback,
                                                  void* user) = 0;
    // The I/O thread's current pause between passes, in microseconds.
    virtual uint16_t sleep_time() = 0;
    virtual uint32_t out_queue_count() = 0;
    virtual uint32_t in_queue_count() = 0;
    // With auto-exit set, the spinner pass after SIGINT ends the process with status 1.
    virtual void set_auto_exit(bool on) = 0;
    virtual bool auto_exit() = 0;
    // Called inside spin_once() for each node that is gone from this node's view: marked dead
    // by a record, or by this node when its link closed, and every node known through a link
    // to the gateway once this node has no link left. An id may be reported more than once.
    // Replaces the previous callback; an empty one turns the reports off.
    virtual void set_node_gone_callback(const node_gone_callback& callback) = 0;
    // Told on the spinning thread, once per loss and once per rejoin, of a gateway joined
    // with start().
    virtual void set_gateway_callback(const gateway_callback& callback) = 0;
    // For servers started afterwards; the document timeout also holds for links made
    // afterwards, the output queue bounds for every link at once.
    virtual void set_gateway_limits(const gateway_limits& limits) = 0;

protected:
    ~node() = default;
};

// node.start(host, port), tried again while it fails (100 ms apart at first, up to 2 s
// apart) until it succeeds or keep_trying() turns false: for daemons that may start before
// the gateway. `waiting` hears the first failure, once. Returns the last outcome.
void_result start_waiting(
    node& n, const std::string& host, uint16_t port,
    const std::function<void(const void_result&)>& waiting = [](const void_result&) {},
    const std::function<bool()>& keep_trying = [] { return true; });

} // namespace vantel
