// Random bus topologies (chains and stars of gateways with clients) under random joins,
// leaves and subscription changes: once the traffic settles, every node's subscriber_count()
// equals the subscribers that really exist elsewhere in its part of the bus, and a
// publication reaches exactly those.
#include "bus_fixtures.hpp"

#include <vantel/publisher.hpp>
#include <vantel/subscriber.hpp>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vantel_test::impl;
using vantel_test::port_of;
using vantel_test::spin_until;

// With so few topics, random subscriptions often share one, even within a single node.
const std::vector<std::string> topics = {"/a", "/b", "/c"};

// One place on the bus. Its index in _members is its identity: a member that leaves keeps its slot
// with a null node, so the parent indexes of others stay valid.
struct member {
    std::shared_ptr<vantel::node> node;
    int parent = -1; // the member this one joined, -1 for the first gateway
    bool gateway = false;
    // Runs parallel to sub_topics: entry s of both describes the same subscription, so they must
    // grow and shrink together.
    std::vector<std::shared_ptr<vantel::subscriber>> subs;
    std::vector<std::string> sub_topics;
    // Deliveries by topic, summed over this member's subscriptions. Callbacks hold pointers to
    // these counts, which a map keeps valid when other entries are added or the map is moved.
    std::map<std::string, int> received;
};

// Drives real nodes and records beside them who joined whom and who subscribed to what. The record
// is the expected truth, so each change to a node must be matched in its member.
class bus_model {
public:
    // The seed fixes the sequence of random choices, so a failing seed can be run again with the
    // same steps.
    explicit bus_model(unsigned seed) : _random(seed) {}

    void build(bool chain, int gateways) {
        for (int g = 0; g < gateways; ++g) {
            member m;
            m.gateway = true;
            m.node = vantel::node::create_node("g" + std::to_string(g));
            // Port 0 lets the system choose a free port; port_of() reads it back for those who
            // join.
            ASSERT_TRUE(m.node->gateway("127.0.0.1", 0).success());
            if (g > 0) {
                // Four gateways get the parents -1, 0, 1, 2 as a chain and -1, 0, 0, 0 as a star.
                m.parent = chain ? g - 1 : 0;
                ASSERT_TRUE(impl(m.node).join_vantel("127.0.0.1", port_of(_members[m.parent].node), false).success());
            }
            _members.push_back(std::move(m));
        }
    }

    // One random step: a client joins or leaves, a gateway at the edge leaves, or a
    // subscription comes or goes.
    void step() {
        // Out of ten: three joins, two client departures, one gateway departure, three new
        // subscriptions and one cancelled. A step that finds no candidate does nothing.
        const int what = pick(10);
        if (what < 3) {
            add_client();
        } else if (what < 5) {
            remove(pick_alive(false));
        } else if (what < 6) {
            remove(edge_gateway());
        } else if (what < 9) {
            subscribe(pick_alive(true));
        } else {
            unsubscribe(pick_alive(true));
        }
        // Pausing 0 to 14 ms lets some changes overlap the announcements of earlier ones.
        vantel_test::spin_for(std::chrono::milliseconds(pick(15)));
    }

    void add_client() {
        std::vector<int> gws;
        for (size_t i = 0; i < _members.size(); ++i)
            if (_members[i].node && _members[i].gateway) gws.push_back(static_cast<int>(i));
        // Also keeps pick() from dividing by zero.
        if (gws.empty()) return;
        member m;
        m.parent = gws[static_cast<size_t>(pick(static_cast<int>(gws.size())))];
        // Slots are never erased, so the size gives a name no earlier client had.
        m.node = vantel::node::create_node("c" + std::to_string(_members.size()));
        ASSERT_TRUE(m.node->start("127.0.0.1", port_of(_members[m.parent].node)).success());
        _members.push_back(std::move(m));
    }

    // What every alive node should count for each topic.
    std::string mismatches() const {
        // An empty result means full agreement, which is why callers can poll this until the bus
        // has settled.
        std::ostringstream out;
        for (size_t i = 0; i < _members.size(); ++i) {
            if (!_members[i].node) continue;
            for (const std::string& t : topics) {
                const uint32_t seen = impl(_members[i].node).remote_subscriber_count(t);
                const uint32_t want = remote_subscribers(static_cast<int>(i), t);
                if (seen != want) out << "node " << i << " topic " << t << ": " << seen << " != " << want << "; ";
            }
        }
        return out.str();
    }

    // Each alive node publishes once on every topic; returns what did not arrive as it should.
    std::string publish_everywhere() {
        // Holds the publishers until the function returns, so none goes away while its publication
        // is under way.
        std::vector<std::shared_ptr<vantel::publisher>> pubs;
        for (auto& m : _members) {
            if (!m.node) continue;
            for (const std::string& t : topics) pubs.push_back(m.node->advertise(t));
        }
        // Advertising announces; wait until that traffic has been heard everywhere.
        if (!spin_until([&] { return mismatches().empty(); }, std::chrono::milliseconds(5000))) return mismatches();
        // The result is ignored because the delivery counts decide.
        for (auto& pub : pubs) (void)pub->publish(vantel_test::document("k", "v"));
        std::map<std::pair<size_t, std::string>, int> want;
        for (size_t i = 0; i < _members.size(); ++i) {
            if (!_members[i].node) continue;
            // A topic subscribed twice is added twice: in a part of 5 nodes, two subscriptions to
            // /a expect 10, and both callbacks raise the same count. The counts are never reset,
            // so these totals hold for one call per model.
            for (size_t s = 0; s < _members[i].sub_topics.size(); ++s) {
                const std::string& t = _members[i].sub_topics[s];
                // One copy per publisher of its part of the bus, its own included.
                want[{i, t}] += static_cast<int>(component_size(static_cast<int>(i)));
            }
        }
        auto delivered = [&] {
            // at() cannot throw here: subscribe() creates the count for each topic it records, and
            // unsubscribing leaves it in place.
            for (const auto& w : want)
                if (_members[w.first.first].received.at(w.first.second) != w.second) return false;
            return true;
        };
        spin_until(delivered, std::chrono::milliseconds(5000));
        // The wait above ends as soon as the counts match; this extra time lets surplus copies
        // arrive and be noticed.
        vantel_test::spin_for(std::chrono::milliseconds(30));
        std::ostringstream out;
        for (const auto& w : want) {
            const int got = _members[w.first.first].received.at(w.first.second);
            if (got != w.second)
                out << "node " << w.first.first << " " << w.first.second << ": " << got << " != " << w.second << "; ";
        }
        return out.str();
    }

    // Prints one line per member, such as "2G->1 subs /a /b" for a gateway that joined member 1.
    // Departed members are listed too, since their slots explain broken links.
    std::string describe() const {
        std::ostringstream out;
        for (size_t i = 0; i < _members.size(); ++i) {
            out << i << (_members[i].gateway ? "G" : "c") << (_members[i].node ? "" : "(gone)") << "->"
                << _members[i].parent << " subs";
            for (const std::string& t : _members[i].sub_topics) out << " " << t;
            out << "\n";
        }
        return out.str();
    }

private:
    // Gives 0 to n - 1; n must be above zero.
    int pick(int n) { return static_cast<int>(_random() % static_cast<unsigned>(n)); }

    // With `any` false, gateways are left out. Returns -1 when nobody qualifies, which remove(),
    // subscribe() and unsubscribe() accept as nothing to do.
    int pick_alive(bool any) {
        std::vector<int> found;
        for (size_t i = 0; i < _members.size(); ++i)
            if (_members[i].node && (any || !_members[i].gateway)) found.push_back(static_cast<int>(i));
        return found.empty() ? -1 : found[static_cast<size_t>(pick(static_cast<int>(found.size())))];
    }

    // A gateway no other gateway joined; never the first one.
    int edge_gateway() {
        // The test comes before the decrement, so with 5 members this visits 4, 3, 2, 1 and never
        // the first gateway. The highest index that qualifies wins.
        for (size_t i = _members.size(); i-- > 1;) {
            if (!_members[i].node || !_members[i].gateway) continue;
            bool parent_of_gateway = false;
            // Clients do not count here, so a gateway may leave while clients are still joined to
            // it; component() then treats each of them as cut off.
            for (const member& m : _members)
                parent_of_gateway |= m.node && m.gateway && m.parent == static_cast<int>(i);
            if (!parent_of_gateway) return static_cast<int>(i);
        }
        return -1;
    }

    void remove(int i) {
        if (i < 0) return;
        // Subscriptions are let go before their node, and the cleared topics stop the model from
        // expecting this member's subscribers.
        _members[static_cast<size_t>(i)].subs.clear();
        _members[static_cast<size_t>(i)].sub_topics.clear();
        _members[static_cast<size_t>(i)].node.reset();
    }

    void subscribe(int i) {
        if (i < 0) return;
        member& m = _members[static_cast<size_t>(i)];
        const std::string t = topics[static_cast<size_t>(pick(static_cast<int>(topics.size())))];
        // Leaves an existing count alone, so subscribing again keeps the value and address that
        // earlier callbacks use.
        m.received.emplace(t, 0);
        // The callback takes the count's address, not the member's, because _members may move its
        // elements when a client joins.
        int* count = &m.received.at(t);
        m.subs.push_back(m.node->subscribe(
            t, [count](const vantel::bson&, void*) { ++*count; }, nullptr));
        m.sub_topics.push_back(t);
    }

    void unsubscribe(int i) {
        if (i < 0) return;
        member& m = _members[static_cast<size_t>(i)];
        if (m.subs.empty()) return;
        const size_t s = static_cast<size_t>(pick(static_cast<int>(m.subs.size())));
        m.subs.erase(m.subs.begin() + static_cast<long>(s));
        m.sub_topics.erase(m.sub_topics.begin() + static_cast<long>(s));
    }

    // Alive members connected to `i` through alive links, `i` included.
    std::vector<int> component(int i) const {
        // Union-find: each member starts as its own root, and links between living members merge
        // the groups.
        std::vector<int> root(_members.size());
        for (size_t k = 0; k < root.size(); ++k) root[k] = static_cast<int>(k);
        // Follows roots to the top and shortens the path on the way back. It is a std::function so
        // that the lambda can call itself.
        std::function<int(int)> find = [&](int k) {
            return root[static_cast<size_t>(k)] == k
                ? k
                : root[static_cast<size_t>(k)] = find(root[static_cast<size_t>(k)]);
        };
        for (size_t k = 0; k < _members.size(); ++k) {
            const int p = _members[k].parent;
            // A link counts only while both ends live. If clients 2 and 3 joined gateway 1 and it
            // leaves, the parts are {0}, {2} and {3}.
            if (_members[k].node && p >= 0 && _members[static_cast<size_t>(p)].node)
                root[static_cast<size_t>(find(static_cast<int>(k)))] = find(p);
        }
        std::vector<int> out;
        for (size_t k = 0; k < _members.size(); ++k)
            if (_members[k].node && find(static_cast<int>(k)) == find(i)) out.push_back(static_cast<int>(k));
        return out;
    }

    size_t component_size(int i) const { return component(i).size(); }

    uint32_t remote_subscribers(int i, const std::string& t) const {
        uint32_t n = 0;
        for (int k : component(i)) {
            if (k == i) continue;
            // Counts subscriptions, not nodes: a member subscribed twice to `t` adds 2.
            for (const std::string& s : _members[static_cast<size_t>(k)].sub_topics) n += s == t ? 1 : 0;
        }
        return n;
    }

    std::mt19937 _random;
    std::vector<member> _members;
};

class random_topology : public ::testing::TestWithParam<unsigned> {};

TEST_P(random_topology, subscriber_counts_are_exact_and_publications_reach_exactly_the_subscribers) {
    const unsigned seed = GetParam();
    bus_model bus(seed);
    // The shape has its own generator, so drawing it does not shift the model's sequence of steps.
    std::mt19937 shape(seed);
    const bool chain = shape() % 2 == 0;
    // Gives 2 to 5 gateways.
    const int gateways = 2 + static_cast<int>(shape() % 4);
    bus.build(chain, gateways);
    for (int c = 0; c < 4; ++c) bus.add_client();
    for (int s = 0; s < 25; ++s) bus.step();
    // Counts must settle before anything is published, so that wrong counts and lost publications
    // show up as separate failures.
    const bool settled = spin_until([&] { return bus.mismatches().empty(); }, std::chrono::milliseconds(5000));
    ASSERT_TRUE(settled) << "seed " << seed << (chain ? " chain" : " star") << "\n"
                         << bus.describe() << bus.mismatches();
    const std::string lost = bus.publish_everywhere();
    EXPECT_TRUE(lost.empty()) << "seed " << seed << "\n" << bus.describe() << lost;
}

// The end of the range is excluded: seeds 1 to 12, twelve runs.
INSTANTIATE_TEST_SUITE_P(seeds, random_topology, ::testing::Range(1u, 13u));

} // namespace
