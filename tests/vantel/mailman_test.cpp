/*
 * Checks how a mailman carries a packet placed in one mailbox to the others: mailboxes of the
 * packet's topic first, then the wildcard ones, and not the sender itself. The routing tests
 * register mailboxes whose incoming callback appends to a shared log, send through one of them and
 * compare the log, so both the recipients and their order are seen. Delivery happens inside the
 * send call, which is why the log is read right after it without waiting. Later tests register,
 * unregister and send from within a running callback, where the walk over recipients must cope
 * with a table that changes under it.
 */
#include "core/mailman.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using vantel::mailbox;
using vantel::mailman;
using vantel::packet;

// A mailman and mailboxes that record every delivery as "<name>:<topic>".
class routing : public testing::Test {
protected:
    // Registering is what connects the mailbox's outgoing side to the mailman, so it is built with
    // an empty outgoing callback. Tests that drop the returned pointer rely on the mailman's table
    // to keep the mailbox alive.
    std::shared_ptr<mailbox> box(const std::string& name, const vantel::topic& t) {
        auto m = std::make_shared<mailbox>(
            t,
            [this, name](const packet& p) -> vantel::result<bool> {
                log.push_back(name + ":" + p.topic.name);
                return true;
            },
            vantel::mail_callback());
        man->register_mailbox(m);
        return m;
    }

    // Time and document stay empty because these tests route by the packet's topic alone.
    static packet on(const std::string& t) {
        return packet(vantel::topic(t), vantel::network_time{}, vantel::bson(), false);
    }

    // Held by pointer so that a test can destroy the mailman while its mailboxes live on.
    std::shared_ptr<mailman> man = std::make_shared<mailman>();
    std::vector<std::string> log;
};

TEST_F(routing, packet_reaches_other_mailboxes_of_its_topic_but_not_the_sender) {
    auto pub = box("pub", "/a");
    auto sub = box("sub", "/a");
    box("other", "/b");
    EXPECT_TRUE(pub->place_outgoing_mail(on("/a")).unwrap());
    EXPECT_EQ(log, (std::vector<std::string>{"sub:/a"}));

    log.clear();
    sub->place_outgoing_mail(on("/a")).unwrap(); // same-topic mailboxes hear each other
    EXPECT_EQ(log, (std::vector<std::string>{"pub:/a"}));
}

TEST_F(routing, topic_mailboxes_are_served_before_the_wildcard) {
    // The sender sits on "/x" but sends on "/a": the packet's topic picks the recipients, not the
    // topic of the mailbox it leaves from.
    auto pub = box("pub", "/x");
    box("any", vantel::topic::any);
    box("a1", "/a");
    box("a2", "/a");
    pub->place_outgoing_mail(on("/a")).unwrap();
    // Must stop the test on a short log, since the range and the index below reach three entries.
    ASSERT_EQ(log.size(), 3u);
    std::vector<std::string> first_two(log.begin(), log.begin() + 2);
    // The order among mailboxes of one topic is not promised, so the two are sorted before
    // comparing; only the wildcard's place at the end is fixed.
    std::sort(first_two.begin(), first_two.end());
    EXPECT_EQ(first_two, (std::vector<std::string>{"a1:/a", "a2:/a"}));
    EXPECT_EQ(log[2], "any:/a");

    log.clear();
    pub->place_outgoing_mail(on("/nobody")).unwrap(); // no topic entry: only the wildcard
    EXPECT_EQ(log, (std::vector<std::string>{"any:/nobody"}));
}

TEST_F(routing, wildcard_sender_reaches_topic_and_other_wildcards_but_not_itself) {
    auto link = box("link", vantel::topic::any);
    box("link2", vantel::topic::any);
    box("a", "/a");
    link->place_outgoing_mail(on("/a")).unwrap();
    EXPECT_EQ(log, (std::vector<std::string>{"a:/a", "link2:/a"}));
}

// Here the packet's own topic and the wildcard name the same entry. A walk that served the topic's
// entry and then the wildcard's without noticing would log "any:*" twice.
TEST_F(routing, packet_on_the_wildcard_topic_reaches_each_wildcard_once) {
    auto pub = box("pub", "/a");
    box("any", vantel::topic::any);
    pub->place_outgoing_mail(on("*")).unwrap();
    EXPECT_EQ(log, (std::vector<std::string>{"any:*"}));
}

TEST_F(routing, unregistering_the_last_mailbox_removes_its_topic) {
    auto pub = box("pub", "/x");
    box("any", vantel::topic::any);
    auto sub = box("sub", "/a");
    // The wildcard counts as a topic of its own: "/x", "*" and "/a" make 3, and 2 remain once "/a"
    // has lost its only mailbox.
    EXPECT_EQ(man->topic_count(), 3u);
    EXPECT_TRUE(man->unregister_mailbox(sub).unwrap());
    EXPECT_EQ(man->topic_count(), 2u);
    pub->place_outgoing_mail(on("/a")).unwrap();
    EXPECT_EQ(log, (std::vector<std::string>{"any:/a"}));

    // Its send function is gone too: sending through it reaches nobody.
    log.clear();
    // Sending on "/x" would log "pub:/x" and "any:/x" if the mailbox were still connected. Having
    // no recipients is a success, not an error.
    EXPECT_TRUE(sub->place_outgoing_mail(on("/x")).unwrap());
    EXPECT_TRUE(log.empty());
}

TEST_F(routing, registering_twice_leaves_one_entry) {
    auto pub = box("pub", "/a");
    auto sub = box("sub", "/a");
    // A duplicate entry would show twice: as a second "sub:/a" line, and as a topic left over
    // after each mailbox is unregistered once.
    man->register_mailbox(sub);
    pub->place_outgoing_mail(on("/a")).unwrap();
    EXPECT_EQ(log, (std::vector<std::string>{"sub:/a"}));
    man->unregister_mailbox(sub);
    man->unregister_mailbox(pub);
    EXPECT_EQ(man->topic_count(), 0u);
}

TEST_F(routing, clear_drops_every_entry_and_later_unregistering_is_harmless) {
    auto pub = box("pub", "/a");
    auto sub = box("sub", "/a");
    std::weak_ptr<mailbox> watched = sub;
    man->clear();
    EXPECT_EQ(man->topic_count(), 0u);
    // The test still owns this mailbox, so it can be used after the clear; its send must succeed
    // and reach nobody.
    EXPECT_TRUE(pub->place_outgoing_mail(on("/a")).unwrap());
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(man->unregister_mailbox(sub).unwrap());
    EXPECT_EQ(man->topic_count(), 0u);
    sub.reset();
    EXPECT_TRUE(watched.expired()); // the table no longer shares it
}

TEST_F(routing, registered_mailbox_lives_on_after_its_owner_lets_go) {
    auto pub = box("pub", "/a");
    // The only strong pointer is the temporary returned here, so from the next line on the table's
    // share alone keeps the mailbox alive.
    std::weak_ptr<mailbox> sub = box("sub", "/a");
    ASSERT_FALSE(sub.expired());
    pub->place_outgoing_mail(on("/a")).unwrap();
    EXPECT_EQ(log, (std::vector<std::string>{"sub:/a"}));
    // The pointer made by lock() ends with this statement, so nothing but a share left in the
    // table could keep the mailbox from expiring.
    man->unregister_mailbox(sub.lock());
    EXPECT_TRUE(sub.expired());
}

TEST_F(routing, mailbox_outliving_its_mailman_sends_to_nobody) {
    auto pub = box("pub", "/a");
    box("sub", "/a");
    man.reset();
    EXPECT_TRUE(pub->place_outgoing_mail(on("/a")).unwrap());
    EXPECT_TRUE(log.empty());
}

TEST(mailbox, without_callbacks_accepts_everything) {
    mailbox m(vantel::topic("/a"), vantel::mail_callback(), vantel::mail_callback());
    packet p;
    EXPECT_TRUE(m.place_incoming_mail(p).unwrap());
    EXPECT_TRUE(m.place_outgoing_mail(p).unwrap());

    EXPECT_TRUE(m.set_incoming_mail_callback(
        [](const packet&) -> vantel::result<bool> { return vantel::result<bool>("refused", 4); }));
    // A direct caller gets the callback's error back as a result. The mailman treats the same kind
    // of failure as fatal when it delivers, as the last test shows.
    EXPECT_EQ(m.place_incoming_mail(p).message(), "refused");
    EXPECT_TRUE(m.set_incoming_mail_callback(vantel::mail_callback()));
    EXPECT_TRUE(m.place_incoming_mail(p).unwrap());

    mailbox other(vantel::topic("/a"), vantel::mail_callback(), vantel::mail_callback());
    EXPECT_NE(m.id(), other.id());
    EXPECT_EQ(m.topic().name, "/a");
}

TEST_F(routing, mailbox_registered_during_delivery_is_served_from_the_next_send) {
    auto pub = box("pub", "/a");
    std::vector<std::shared_ptr<mailbox>> late;
    auto sub = box("sub", "/a");
    // The callback adds to the very topic being walked and creates a wildcard entry that did not
    // exist when the send began. Neither may be served by this send. The names come from the
    // vector's size before each push: "late0", then "late_any1".
    sub->set_incoming_mail_callback([&](const packet& p) -> vantel::result<bool> {
        log.push_back("sub:" + p.topic.name);
        late.push_back(box("late" + std::to_string(late.size()), "/a"));
        late.push_back(box("late_any" + std::to_string(late.size()), vantel::topic::any));
        return true;
    });
    pub->place_outgoing_mail(on("/a")).unwrap();
    EXPECT_EQ(log, (std::vector<std::string>{"sub:/a"}));

    log.clear();
    // With its callback emptied, this mailbox neither logs nor registers more mailboxes during the
    // second send.
    sub->set_incoming_mail_callback(vantel::mail_callback());
    pub->place_outgoing_mail(on("/a")).unwrap();
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"late0:/a", "late_any1:/a"}));
}

TEST_F(routing, mailbox_unregistered_during_delivery_is_not_served_after_it) {
    auto pub = box("pub", "/a");
    std::shared_ptr<mailbox> a1, a2, any;
    auto drop_others = [&](const std::string& name, std::shared_ptr<mailbox>* other) {
        // The name and the pointer are copied because they are parameters of a call that has
        // returned by the time of delivery. The sibling is read through the pointer only when the
        // callback runs.
        return [&, name, other](const packet& p) -> vantel::result<bool> {
            log.push_back(name + ":" + p.topic.name);
            man->unregister_mailbox(*other); // the sibling, wherever it stands in the walk
            man->unregister_mailbox(any);
            return true;
        };
    };
    a1 = box("a1", "/a");
    a2 = box("a2", "/a");
    any = box("any", vantel::topic::any);
    a1->set_incoming_mail_callback(drop_others("a1", &a2));
    a2->set_incoming_mail_callback(drop_others("a2", &a1));
    pub->place_outgoing_mail(on("/a")).unwrap();
    // Whichever of the two is served first removes the other and the wildcard, so one line is
    // left. Which one it is depends on the walk's order, so both are accepted.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0] == "a1:/a" || log[0] == "a2:/a") << log[0];
}

TEST_F(routing, recipient_may_unregister_itself_and_empty_the_topic_during_delivery) {
    auto pub = box("pub", "/x");
    std::shared_ptr<mailbox> self;
    self = box("self", "/a");
    self->set_incoming_mail_callback([&](const packet& p) -> vantel::result<bool> {
        man->unregister_mailbox(self);
        // From here only the walk can keep the mailbox alive. The next line still uses the
        // closure's captures, so the walk must hold a share until the callback returns.
        self.reset(); // the last owner outside the walk lets go while its callback runs
        log.push_back("self:" + p.topic.name);
        return true;
    });
    box("any", vantel::topic::any);
    pub->place_outgoing_mail(on("/a")).unwrap();
    EXPECT_EQ(log, (std::vector<std::string>{"self:/a", "any:/a"}));
    EXPECT_EQ(man->topic_count(), 2u);
}

TEST_F(routing, nested_send_completes_inside_the_outer_one) {
    auto pub = box("pub", "/a");
    auto relay = box("relay", "/a");
    auto relay_pub = box("relay_pub", "/b");
    relay->set_incoming_mail_callback([&](const packet& p) -> vantel::result<bool> {
        log.push_back("relay:" + p.topic.name);
        return relay_pub->place_outgoing_mail(on("/b"));
    });
    box("b", "/b");
    box("any", vantel::topic::any);
    pub->place_outgoing_mail(on("/a")).unwrap();
    // The inner send on "/b" finishes, wildcard included, before the outer one goes on to its own
    // wildcard. A mailman that queued nested sends would log "any:/a" ahead of "b:/b".
    EXPECT_EQ(log, (std::vector<std::string>{"relay:/a", "b:/b", "any:/b", "any:/a"}));
}

// Two pages whose addresses differ by exactly 4 GiB, as some allocators (the sanitizers')
// place objects of different sizes; unmapped when it goes.
class pages_4_gib_apart {
public:
    static constexpr size_t span = size_t(1) << 32;
    pages_4_gib_apart() {
        // Reserves the whole range without access, so the gap costs address space but no memory;
        // only the first and last page are opened below.
        _base = ::mmap(nullptr, span + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (_base == MAP_FAILED) return;
        ok = ::mprotect(_base, page, PROT_READ | PROT_WRITE) == 0
            && ::mprotect(at(1), page, PROT_READ | PROT_WRITE) == 0;
    }
    ~pages_4_gib_apart() {
        // Depends on the mapping and not on `ok`, so the range is released even when opening a
        // page failed.
        if (_base != MAP_FAILED) ::munmap(_base, span + page);
    }
    void* at(int which) const { return static_cast<char*>(_base) + (which == 0 ? 0 : span); }
    bool ok = false;

private:
    static constexpr size_t page = 4096;
    void* _base = MAP_FAILED;
};

// With a base of 0x700000000000 the second page lies at 0x700100000000, and the low 32 bits of
// both are zero. An id cut down to those bits would be equal for both mailboxes, and the second
// would be skipped as if it were the sender.
TEST_F(routing, mailboxes_whose_addresses_share_their_low_32_bits_are_told_apart) {
    pages_4_gib_apart pages;
    ASSERT_TRUE(pages.ok);
    const auto in_place = [&](int which, const std::string& name) {
        auto* m = new (pages.at(which)) mailbox(
            "/a",
            [this, name](const packet& p) -> vantel::result<bool> {
                log.push_back(name + ":" + p.topic.name);
                return true;
            },
            vantel::mail_callback());
        // The memory belongs to the mapping, so the deleter runs the destructor and frees nothing.
        return std::shared_ptr<mailbox>(m, [](mailbox* gone) { gone->~mailbox(); });
    };
    {
        auto first = in_place(0, "first");
        auto second = in_place(1, "second");
        EXPECT_NE(first->id(), second->id());
        man->register_mailbox(first);
        man->register_mailbox(second);
        first->place_outgoing_mail(on("/a")).unwrap();
        EXPECT_EQ(log, (std::vector<std::string>{"second:/a"}));
        // The fixture's mailman outlives the pages. Shares left in its table would run destructors
        // on unmapped memory.
        man->clear();
    }
}

TEST_F(routing, failed_delivery_aborts_with_the_assertion_message) {
    auto pub = box("pub", "/a");
    auto sub = box("sub", "/a");
    sub->set_incoming_mail_callback(
        [](const packet&) -> vantel::result<bool> { return vantel::result<bool>("link gone", 32); });
    // The result is not unwrapped here, so the abort comes from the delivery itself. The anchors
    // demand that this message, with the code 32 in parentheses, is all that reaches stderr.
    EXPECT_DEATH(pub->place_outgoing_mail(on("/a")), "^error: RESULT ASSERTION ERROR \\(32\\): link gone\n$");
}

} // namespace
