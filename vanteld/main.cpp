// vanteld: the bus gateway. Listens on the controller's bus port and relays between the
// nodes that join it; ends with status 0 on SIGINT. Its options bound what any one local
// peer can take from the others (see --help).
#include <vantel/gateway_limits.hpp>
#include <vantel/gateway_port.hpp>
#include <vantel/log.hpp>
#include <vantel/node.hpp>
#include <vantel/spinner.hpp>

#include <CLI/CLI.hpp>

#include <grp.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Every bus program joins at loopback: nothing off the machine may reach the bus.
const char* const gateway_host = "127.0.0.1";
// Descriptors the gateway needs besides one per connection (listener, I/O thread, logs).
const unsigned spare_descriptors = 64;
const int exit_usage = 2;
// Allocations from this size on get pages of their own (see main).
const int mapped_from = 256 * 1024;

// A user or group given by name or number; false when the system knows no such name.
bool resolve_id(const std::string& given, bool is_group, uint32_t& id) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(given.c_str(), &end, 10);
    if (!given.empty() && *end == '\0') {
        id = static_cast<uint32_t>(number);
        return true;
    }
    if (is_group) {
        const ::group* entry = ::getgrnam(given.c_str());
        if (entry != nullptr) id = entry->gr_gid;
        return entry != nullptr;
    }
    const passwd* entry = ::getpwnam(given.c_str());
    if (entry != nullptr) id = entry->pw_uid;
    return entry != nullptr;
}

bool resolve_ids(const std::vector<std::string>& given, bool group, std::vector<uint32_t>& ids) {
    for (const std::string& name : given) {
        uint32_t id = 0;
        if (!resolve_id(name, group, id)) {
            vantel::log::error(std::string("vanteld: no such ") + (group ? "group" : "user") + ": " + name);
            return false;
        }
        ids.push_back(id);
    }
    return true;
}

// Raises the descriptor limit as far as the system allows; lowers the connection cap when
// even that cannot hold it, so the gateway never runs out of descriptors while accepting.
void make_room_for(vantel::gateway_limits& limits) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return;
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
    (void)::getrlimit(RLIMIT_NOFILE, &files);
    const rlim_t needed = static_cast<rlim_t>(limits.max_connections) + spare_descriptors;
    if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur >= needed) return;
    const unsigned most =
        files.rlim_cur > spare_descriptors ? static_cast<unsigned>(files.rlim_cur - spare_descriptors) : 1;
    vantel::log::warning("vanteld: the descriptor limit of " + std::to_string(files.rlim_cur) + " allows "
                         + std::to_string(most) + " connections, not " + std::to_string(limits.max_connections));
    limits.max_connections = most;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Long documents' buffers are mapped, and unmapped when freed: glibc would otherwise raise
    // its threshold after the first free and serve later ones from a heap that keeps its pages,
    // so that memory a closed peer held stays resident.
    (void)mallopt(M_MMAP_THRESHOLD, mapped_from);
    vantel::gateway_limits limits;
    double document_timeout_s = static_cast<double>(limits.document_timeout.count()) / 1000;
    double dead_node_grace_s = static_cast<double>(limits.dead_node_grace.count()) / 1000;
    std::vector<std::string> users, groups, system_users;
    CLI::App app{"vanteld: the bus gateway on 127.0.0.1 (port VANTEL_PORT, default 8374)"};
    app.add_option("--backlog", limits.backlog,
                   "connections the kernel holds before they are accepted (0: the system's maximum)")
        ->capture_default_str();
    app.add_option("--max-connections", limits.max_connections,
                   "connections served at once; one more is closed as soon as it is accepted")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--document-timeout", document_timeout_s,
                   "seconds a peer has to complete a document after its first byte (and its first one after "
                   "connecting) before its connection is closed")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--node-records-per-link", limits.node_records_per_link,
                   "alive node records kept from one connection; records of further nodes are dropped")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--node-records", limits.node_records,
                   "node records kept in all, those of departed nodes included, beyond each connection's first "
                       + std::to_string(limits.node_records_kept_per_link))
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--dead-node-grace", dead_node_grace_s, "seconds a departed node's record is kept")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--node-record-rate", limits.node_record_rate,
                   "node records one connection may deliver per second (twice as many at once)")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--queue-bytes", limits.output_queue_bytes,
                   "bytes of documents that may wait for one reader; one that falls further behind loses its "
                   "droppable documents, then its connection")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--receive-bytes", limits.receive_bytes,
                   "bytes that documents still being received may hold over all connections; past it the "
                   "connection with the largest partial document is closed")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--queue-documents", limits.output_queue_documents, "documents that may wait for one reader")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--system-user", system_users,
                   "a user whose connections are the system's daemons (name or uid; repeatable): only they may "
                   "take the reserved places, and no per-user bound holds them; vanteld's own user always is one");
    app.add_option("--reserved-connections", limits.reserved_connections,
                   "of --max-connections, places only system users may take")
        ->capture_default_str();
    app.add_option("--connections-per-user", limits.connections_per_user,
                   "connections one user other than the system's may hold at once")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--node-records-per-user", limits.node_records_per_user,
                   "alive node records kept from all the connections of one user other than the system's (the "
                   "first "
                       + std::to_string(limits.node_records_kept_per_link)
                       + " of each connection are kept whatever the bounds)")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--allow-user", users,
                   "admit local connections of this user (name or uid; repeatable); by default every user is "
                   "admitted, and vanteld's own user always is");
    app.add_option("--allow-group", groups,
                   "admit local connections of this group's members (name or gid; repeatable)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        (void)app.exit(e);
        return exit_usage;
    }
    limits.document_timeout = std::chrono::milliseconds(static_cast<long>(document_timeout_s * 1000));
    limits.dead_node_grace = std::chrono::milliseconds(static_cast<long>(dead_node_grace_s * 1000));
    if (!resolve_ids(users, false, limits.allowed_users) || !resolve_ids(groups, true, limits.allowed_groups)
        || !resolve_ids(system_users, false, limits.system_users))
        return exit_usage;
    make_room_for(limits);

    const vantel::result<uint16_t> port = vantel::gateway_port();
    if (port.failure()) {
        vantel::log::error(port.message());
        return 1;
    }
    std::shared_ptr<vantel::node> master = vantel::node::create_node("master");
    master->set_gateway_limits(limits);
    if (master->gateway(gateway_host, port.unwrap()).failure()) {
        vantel::log::error("Cannot start the gateway service");
        return 1;
    }
    vantel::register_signal_handlers();
    // Sleeps until a link has something, so an idle gateway costs nothing however many
    // links it has; SIGINT wakes the wait too.
    while (!vantel::should_exit()) {
        (void)vantel::spinner::spin_once();
        (void)vantel::spinner::wait_for_work();
    }
    return 0;
}
