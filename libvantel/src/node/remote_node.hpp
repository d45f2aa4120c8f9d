#pragma once
// One link from this node to another process, over TCP or the local socket (a client's link to
// its gateway, or one of the gateway's links to a client). As a mailbox on topic::any it is
// offered every packet the node's other mailboxes send and forwards those that a node
// reachable through it subscribes to; as a spinett it feeds what arrives into the node's
// routing. Relaying between links needs nothing more: a packet from one link is offered to all
// the others. Packets that have already passed this node (its id in their path) are dropped,
// which cuts loops. Node information that arrives goes to the node's discovery at a bounded
// rate.
// Owned by its node through a shared_ptr (make_shared); the node must outlive it.
// Spinning thread only.

#include "core/mailbox.hpp"
#include "core/spinett.hpp"
#include "node/link_interest.hpp"
#include "node/record_gate.hpp"
#include "transport/io_thread.hpp"

#include <cstdint>
#include <memory>
#include <set>

namespace vantel {

class hop_stamp;
class link_host;
class stream_transport;
class stream_socket;

class remote_node : private spinett, public mailbox, public std::enable_shared_from_this<remote_node> {
public:
    enum class mode : uint8_t {
        full = 0,      // also forwards node information (topic::internal) unasked
        data_only = 1, // forwards only the topics remote nodes subscribed to
    };

    // Takes over `link` (open) and hands it to the node's I/O thread `io`; what it sends is
    // stamped by `stamp`. `served`: the link wraps a socket accepted by the node's server,
    // which deletes that socket when it closes. The node, `io` and `stamp` outlive the link.
    remote_node(link_host* node, io_thread& io, hop_stamp& stamp, std::unique_ptr<stream_transport> link, mode m,
                bool served = false);
    ~remote_node() override;
    remote_node(const remote_node&) = delete;
    remote_node& operator=(const remote_node&) = delete;

    // The incoming mail callback: forwards `p` when a node reachable through this link
    // subscribes to its topic (or to "*"), or when it is node information in mode full.
    void_result send(const packet& p);
    // Sends a copy of `p` stamped with this node in its path, whatever its topic.
    void_result forward(const packet& p);
    // Sends `hop`, already stamped with this node (node_impl::hop_of), as node information
    // is sent: to a peer this node serves, left to the I/O thread.
    void_result send_hop(const packet& hop);
    // Withdraws the transport from the I/O thread and closes it; idempotent.
    void shutdown();
    // Places every packet received so far into the node's routing (what a pass does).
    void deliver_received();
    // Reads whatever the connection still holds, then delivers it: used before the link is
    // dropped, so the last documents of a peer that left still reach their subscribers.
    void deliver_remaining();

    // True while the transport still holds a socket (a client transport gives its socket up
    // when the peer closes the connection).
    bool connected() const;
    // Whether the link's transport wraps `s` (a socket of the node's server).
    bool uses_socket(const stream_socket* s) const;
    bool served() const { return _served; }
    bool carries_node_information() const { return _mode == mode::full; }
    // The subscriptions of the nodes reachable through this link (kept by the node's table).
    link_interest& interest() { return _interest; }
    const link_interest& interest() const { return _interest; }
    // The user who connected this link: the table's per-user bounds, and a system user's
    // link is a patient reader (io_thread.hpp).
    void set_owner(uint32_t uid, bool system);
    // Says once per link that node records over its limits are dropped.
    void report_refusal();
    // Counts a document dropped because the node it names as its origin is not behind this
    // link (a record of a node heard through another link included); says so once per link.
    void report_forged(uint32_t origin);
    uint64_t forged() const { return _forged; }
    // Ids of the nodes whose packets arrived over this link, ascending.
    const std::set<uint32_t>& ids_heard() const { return _ids_heard; }

private:
    void_result spin_update() override;
    // The connection, which the spinner watches while the node reads it itself, unless it is
    // held for a reader that fell behind.
    wait_fds wait_fd() const override { return {held() ? -1 : io_thread::watch_fd(_link), -1}; }
    bool held() const { return _held_until != std::chrono::steady_clock::time_point::max(); }
    // At once when the last pass stopped with documents still to deliver; when a hold is to
    // be looked at again.
    std::chrono::steady_clock::time_point due() const override;
    record_gate::limits gate_limits() const;
    bool nothing_to_deliver() const;

    link_host* _node;
    io_thread& _io;
    hop_stamp& _stamp;
    mode _mode;
    bool _served;
    std::unique_ptr<stream_transport> _transport;
    io_thread::link _link;
    bool _more = false; // the last pass stopped at its bound
    // Until when the link is held for a reader that fell behind; the largest time when it is not.
    std::chrono::steady_clock::time_point _held_until = std::chrono::steady_clock::time_point::max();
    std::set<uint32_t> _ids_heard;
    link_interest _interest;
    record_gate _gate;
    bool _refused = false;
    uint64_t _forged = 0;
};

} // namespace vantel
