/*
 * Checks a node inside one process: creation, delivery, endpoint lifetime, services, callbacks
 * that re-enter the node, its clock and its exit on a signal. The usual path is to make a node,
 * subscribe an inbox, publish and look at the inbox straight away, because publish calls the
 * subscribers before it returns. Ids and listed topics are read through impl(). The two signal
 * tests run in the child process of EXPECT_EXIT, so handlers and exits stay out of the other
 * tests.
 */
#include "bus_fixtures.hpp"
#include "node/publisher_impl.hpp"
#include "node/subscriber_impl.hpp"

#include <vantel/publisher.hpp>
#include <vantel/service.hpp>
#include <vantel/subscriber.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vantel_test::document;
using vantel_test::impl;
using vantel_test::text_of;

// Collects what a subscriber callback receives.
struct inbox {
    std::vector<vantel::bson> documents;
    std::vector<void*> users;

    // The returned callback holds a pointer to this inbox, so the inbox must stay at its address
    // and outlive every subscriber that can still be called.
    vantel::subscriber_callback callback() {
        return [this](const vantel::bson& doc, void* user) {
            documents.push_back(doc);
            users.push_back(user);
        };
    }
};

bool has_key(const bson_t* doc, const char* key) {
    bson_iter_t it;
    return doc != nullptr && bson_iter_init_find(&it, doc, key);
}

TEST(node, logs_its_id_once_at_debug_level_and_two_nodes_of_one_name_differ) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Made before the variable is set, so its creation must add nothing to the captured stderr;
    // the expected text below has lines for a and b only.
    std::shared_ptr<vantel::node> quiet = vantel::node::create_node("quiet");
    setenv("VANTEL_LOG_LEVEL", "debug", 1);
    auto a = vantel::node::create_node("twin");
    auto b = vantel::node::create_node("twin");
    unsetenv("VANTEL_LOG_LEVEL");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(impl(a).id(), impl(b).id());
    EXPECT_EQ(err,
              "debug: NODE ID: " + std::to_string(impl(a).id()) + "\ndebug: NODE ID: " + std::to_string(impl(b).id())
                  + "\n");
    EXPECT_EQ(a->name(), "twin");
}

// Processes started together read the same clock; their nodes must still differ, or one of
// them goes unheard on the bus. The children make their nodes the moment a pipe closes.
TEST(node, nodes_of_one_name_made_by_processes_at_the_same_moment_all_differ) {
    // barrier is never written to: its readers wake on end of file. results carries one id from
    // each child back to the parent.
    int barrier[2], results[2];
    ASSERT_EQ(pipe(barrier), 0);
    ASSERT_EQ(pipe(results), 0);
    const int children = 64;
    std::vector<pid_t> pids;
    for (int i = 0; i < children; ++i) {
        const pid_t pid = fork();
        // A child inherits the write end of barrier as well and must close its own copy, or its
        // read would never see end of file.
        if (pid == 0) {
            ::close(barrier[1]);
            char go;
            (void)!::read(barrier[0], &go, 1);
            auto n = vantel::node::create_node("twin");
            const uint32_t id = impl(n).id();
            (void)!::write(results[1], &id, sizeof id);
            // _exit skips the exit handlers and the stdio flushing that the child inherited from
            // the test program, which would otherwise run here too.
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    ::close(barrier[0]);
    ::close(results[1]);
    ::close(barrier[1]);
    std::set<uint32_t> ids;
    // The loop ends when the last child has exited, since the parent has already closed its own
    // write end. Each id is four bytes, far below the size up to which pipe writes are atomic, so
    // ids from different children cannot mix.
    uint32_t id;
    while (::read(results[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) ids.insert(id);
    ::close(results[0]);
    for (pid_t pid : pids) (void)waitpid(pid, nullptr, 0);
    // Duplicates collapse in the set, so 64 ids means that 64 children reported and no two agreed.
    EXPECT_EQ(ids.size(), static_cast<size_t>(children));
}

// A program that seeds rand() for its own use gets the same sequence with a node as without.
TEST(node, making_a_node_leaves_the_programs_rand_sequence_alone) {
    std::srand(1234);
    const int first = std::rand(), second = std::rand();
    // Seeding again restarts the sequence, so a rand() or srand() call inside create_node would
    // make the next values differ from first and second.
    std::srand(1234);
    auto n = vantel::node::create_node("dice");
    EXPECT_EQ(std::rand(), first);
    auto m = vantel::node::create_node("dice");
    EXPECT_EQ(std::rand(), second);
}

TEST(node, delivers_inside_the_process_before_any_start) {
    auto n = vantel::node::create_node("local");
    inbox got;
    int marker = 0;
    auto sub = n->subscribe("/test", got.callback(), &marker);
    auto pub = n->advertise("/test");
    ASSERT_TRUE(pub->publish(document("value", "x")).success());
    // Delivered during publish, not on a later spin.
    ASSERT_EQ(got.documents.size(), 1u);
    EXPECT_EQ(text_of(got.documents[0].raw(), "value"), "x");
    // The subscriber gets the bare payload: a packet document would have meta at its top level.
    EXPECT_FALSE(has_key(got.documents[0].raw(), "meta"));
    EXPECT_EQ(got.users[0], &marker);
    EXPECT_EQ(pub->subscriber_count(), 0u);
    EXPECT_TRUE(impl(n).links().empty());
}

TEST(node, send_packed_hands_over_the_whole_packet_document) {
    auto n = vantel::node::create_node("packed");
    inbox got;
    auto sub = n->subscribe("/p", got.callback(), nullptr);
    auto pub = n->advertise("/p");
    EXPECT_FALSE(sub->send_packed());
    sub->set_send_packed(true);
    EXPECT_TRUE(sub->send_packed());
    (void)pub->publish(document("value", "y"));
    ASSERT_EQ(got.documents.size(), 1u);
    const vantel::packet back(got.documents[0]);
    EXPECT_EQ(back.topic.name, "/p");
    EXPECT_EQ(back.origin_id, impl(n).id());
    EXPECT_EQ(text_of(back.msg.raw(), "value"), "y");
}

TEST(node, droppable_publisher_marks_its_packets) {
    auto n = vantel::node::create_node("drops");
    inbox got;
    auto sub = n->subscribe("/d", got.callback(), nullptr);
    sub->set_send_packed(true);
    auto pub = n->advertise("/d");
    EXPECT_FALSE(pub->is_droppable());
    (void)pub->publish(document("n", "0"));
    pub->set_droppable(true);
    EXPECT_TRUE(pub->is_droppable());
    (void)pub->publish(document("n", "1"));
    ASSERT_EQ(got.documents.size(), 2u);
    EXPECT_FALSE(vantel::packet(got.documents[0]).droppable);
    EXPECT_TRUE(vantel::packet(got.documents[1]).droppable);
}

TEST(node, dropping_a_subscriber_stops_delivery_and_a_dropped_publisher_leaves_subscribers) {
    auto n = vantel::node::create_node("drop");
    inbox first, second;
    auto a = n->subscribe("/t", first.callback(), nullptr);
    auto b = n->subscribe("/t", second.callback(), nullptr);
    auto pub = n->advertise("/t");
    // The publisher was made while a was still subscribed, so delivery has to follow the current
    // subscribers rather than those present at advertise.
    a.reset();
    (void)pub->publish(document("k", "1"));
    EXPECT_EQ(first.documents.size(), 0u);
    EXPECT_EQ(second.documents.size(), 1u);
    pub.reset();
    auto other = n->advertise("/t");
    (void)other->publish(document("k", "2"));
    EXPECT_EQ(second.documents.size(), 2u);
    EXPECT_EQ(impl(n).info().in_topics, std::vector<std::string>{"/t"});
    EXPECT_EQ(impl(n).info().out_topics, std::vector<std::string>{"/t"});
}

// stop() detaches the endpoints but the callers still own them, so each must stay callable and
// answer with a failure instead of reaching the node.
TEST(node, stop_turns_every_endpoint_into_a_husk_and_twice_is_fine) {
    auto n = vantel::node::create_node("husks");
    inbox got;
    std::vector<std::shared_ptr<vantel::subscriber>> subs;
    for (int i = 0; i < 3; ++i) subs.push_back(n->subscribe("/h", got.callback(), nullptr));
    auto p1 = n->advertise("/h");
    auto p2 = n->advertise("/other");
    EXPECT_TRUE(n->stop().success());
    EXPECT_TRUE(n->stop().success());
    for (const auto& p : {p1, p2}) {
        const vantel::void_result r = p->publish(document("k", "v"));
        EXPECT_FALSE(r.success());
        EXPECT_EQ(r.message(), "Husk");
        EXPECT_EQ(r.code(), 0u);
        EXPECT_EQ(p->subscriber_count(), 0u);
    }
    for (const auto& s : subs) EXPECT_TRUE(std::static_pointer_cast<vantel::subscriber_impl>(s)->is_husk());
    EXPECT_TRUE(impl(n).info().in_topics.empty());
    EXPECT_TRUE(impl(n).info().out_topics.empty());
    // New endpoints work again after a stop.
    auto fresh_sub = n->subscribe("/h", got.callback(), nullptr);
    auto fresh_pub = n->advertise("/h");
    EXPECT_TRUE(fresh_pub->publish(document("k", "again")).success());
    // One document, not four: the three subscribers from before the stop share this inbox and
    // topic but are no longer served.
    ASSERT_EQ(got.documents.size(), 1u);
    // Half of the endpoints go before the node, half after.
    subs[0].reset();
    p1.reset();
    n.reset();
    subs.clear();
    p2.reset();
    fresh_sub.reset();
    EXPECT_FALSE(fresh_pub->publish(document("k", "late")).success());
}

TEST(node, endpoints_outlive_a_destroyed_node_as_husks) {
    auto n = vantel::node::create_node("gone");
    inbox got;
    auto sub = n->subscribe("/g", got.callback(), nullptr);
    auto pub = n->advertise("/g");
    n.reset();
    EXPECT_EQ(pub->publish(document("k", "v")).message(), "Husk");
    EXPECT_TRUE(got.documents.empty());
    pub->set_droppable(true);
    EXPECT_TRUE(pub->is_droppable());
}

TEST(node, call_is_not_provided) {
    auto n = vantel::node::create_node("caller");
    const vantel::result<vantel::bson> r = n->call("/sum", document("a", "1"));
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.message(), "NYI");
}

// Adds up the request's elements whatever their keys are and replies with one int32 under sum, so
// a = 2 and b = 40 give 42. bson_iter_int32 yields 0 for an element that is not an int32, and an
// empty request gives 0.
vantel::bson sum_of(const vantel::bson& request) {
    bson_iter_t it;
    int32_t total = 0;
    if (bson_iter_init(&it, request.raw())) {
        while (bson_iter_next(&it)) total += bson_iter_int32(&it);
    }
    bson_t* reply = bson_new();
    BSON_APPEND_INT32(reply, "sum", total);
    return vantel::bson(reply, true);
}

// A service named /sum takes requests on /sum:in and publishes replies on /sum:out, so a plain
// publisher and plain subscribers can act as its client. The reply to 2 and 40 is 42, and both
// subscribers must hold it exactly once when publish returns.
TEST(node, service_answers_each_request_once_to_every_reply_subscriber) {
    auto n = vantel::node::create_node("service");
    auto service = n->advertise_service("/sum", sum_of);
    inbox first, second;
    auto a = n->subscribe("/sum:out", first.callback(), nullptr);
    auto b = n->subscribe("/sum:out", second.callback(), nullptr);
    auto requests = n->advertise("/sum:in");
    bson_t* request = bson_new();
    BSON_APPEND_INT32(request, "a", 2);
    BSON_APPEND_INT32(request, "b", 40);
    ASSERT_TRUE(requests->publish(vantel::bson(request, true)).success());
    for (inbox* got : {&first, &second}) {
        ASSERT_EQ(got->documents.size(), 1u);
        bson_iter_t it;
        ASSERT_TRUE(bson_iter_init_find(&it, got->documents[0].raw(), "sum"));
        EXPECT_EQ(bson_iter_int32(&it), 42);
    }
    EXPECT_EQ(service->topic(), "/sum");
    // A dropped service answers nothing more.
    service.reset();
    (void)requests->publish(document("a", "1"));
    EXPECT_EQ(first.documents.size(), 1u);
}

TEST(node, service_with_empty_handler_throws_into_the_publishing_call) {
    auto n = vantel::node::create_node("empty-service");
    // An empty handler is accepted here; it fails when the first request calls it, and the
    // exception passes through publish to the requester.
    auto service = n->advertise_service("/none", vantel::service_handler());
    auto requests = n->advertise("/none:in");
    EXPECT_THROW((void)requests->publish(document("a", "1")), std::bad_function_call);
}

TEST(node, callbacks_may_make_and_drop_endpoints_and_throw) {
    auto n = vantel::node::create_node("reentrant");
    inbox later;
    std::shared_ptr<vantel::subscriber> made;
    std::shared_ptr<vantel::publisher> echo = n->advertise("/echo");
    std::shared_ptr<vantel::subscriber> self;
    // self is declared before this line because the callback captures it by reference and resets
    // it, which drops the subscriber while its own callback is running.
    self = n->subscribe(
        "/r",
        [&](const vantel::bson& doc, void*) {
            const std::string what = text_of(doc.raw(), "do");
            // Subscribes from inside a delivery, so the node gains a subscriber while publish is
            // still at work.
            if (what == "make") made = n->subscribe("/later", later.callback(), nullptr);
            if (what == "drop-self") self.reset();
            if (what == "echo") (void)echo->publish(doc);
            if (what == "throw") throw std::runtime_error("from callback");
        },
        nullptr);
    inbox echoed;
    auto echo_sub = n->subscribe("/echo", echoed.callback(), nullptr);
    auto pub = n->advertise("/r");

    (void)pub->publish(document("do", "make"));
    ASSERT_NE(made, nullptr);
    (void)n->advertise("/later")->publish(document("k", "v"));
    EXPECT_EQ(later.documents.size(), 1u);

    (void)pub->publish(document("do", "echo"));
    EXPECT_EQ(echoed.documents.size(), 1u);

    EXPECT_THROW((void)pub->publish(document("do", "throw")), std::runtime_error);
    EXPECT_EQ(impl(n).info().in_topics, (std::vector<std::string>{"/r", "/echo", "/later"}));

    (void)pub->publish(document("do", "drop-self"));
    EXPECT_EQ(self, nullptr);
    EXPECT_EQ(impl(n).info().in_topics, (std::vector<std::string>{"/echo", "/later"}));
    (void)pub->publish(document("do", "make"));
    EXPECT_EQ(impl(n).info().in_topics, (std::vector<std::string>{"/echo", "/later"}));
}

// Creating an endpoint announces the node, which reaches local subscribers of "!": one that
// throws fails the creation, and the node must not keep listing the endpoint that never was.
TEST(node, an_endpoint_whose_announcement_throws_is_not_listed) {
    auto n = vantel::node::create_node("announcing");
    bool armed = false;
    // This callback runs whenever the node announces itself. It stays harmless until armed, so
    // watcher and kept can be created normally.
    auto watcher = n->subscribe(
        "!",
        [&](const vantel::bson&, void*) {
            if (armed) throw std::runtime_error("from watcher");
        },
        nullptr);
    auto kept = n->advertise("/kept");
    armed = true;
    // The announcement reaches watcher inside subscribe(), and the exception leaves the caller
    // with no endpoint to drop; the node itself has to take the entry back.
    EXPECT_THROW((void)n->subscribe("/gone", vantel::subscriber_callback(), nullptr), std::runtime_error);
    EXPECT_THROW((void)n->advertise("/gone"), std::runtime_error);
    armed = false;
    const vantel::node_info own = impl(n).info();
    EXPECT_EQ(own.in_topics, std::vector<std::string>{"!"});
    EXPECT_EQ(own.out_topics, std::vector<std::string>{"/kept"});
    auto later = n->subscribe("/later", vantel::subscriber_callback(), nullptr);
    EXPECT_EQ(impl(n).info().in_topics, (std::vector<std::string>{"!", "/later"}));
}

TEST(node, network_time_grows_with_running_time_from_zero) {
    auto n = vantel::node::create_node("clock");
    EXPECT_EQ(impl(n).time().seconds, 0);
    std::this_thread::sleep_for(20ms);
    // The sleep of 20 ms must show as at least 20000 microseconds after an update. The upper
    // bounds allow a slow machine just under one second.
    impl(n).update_time();
    const vantel::network_time t = impl(n).time();
    EXPECT_EQ(t.seconds, 0);
    EXPECT_GE(t.microseconds, 20000);
    EXPECT_LT(t.microseconds, 1000000);
}

TEST(node, queue_counts_and_sleep_time_come_from_the_io_thread) {
    auto n = vantel::node::create_node("io");
    EXPECT_EQ(n->in_queue_count(), 0u);
    EXPECT_EQ(n->out_queue_count(), 0u);
    EXPECT_GT(n->sleep_time(), 0u);
    EXPECT_LE(n->sleep_time(), 10000u);
}

// Expects exit code 1 and the message on stderr. A node that ignores the signal falls through
// three passes to exit code 0, which fails the test. The handlers must be registered before raise,
// since the default action of SIGINT would kill the child and no exit code would match.
TEST(node, auto_exit_ends_the_process_on_the_pass_after_sigint) {
    EXPECT_EXIT(
        {
            auto n = vantel::node::create_node("auto");
            n->set_auto_exit(true);
            vantel::register_signal_handlers();
            std::raise(SIGINT);
            for (int i = 0; i < 3; ++i) (void)vantel::spinner::spin_once();
            std::fprintf(stderr, "still running\n");
            std::exit(0);
        },
        testing::ExitedWithCode(1), "Vantel is auto-exiting");
}

// The exit codes tell the outcomes apart: 3 means that the loop was survived and the flag was set,
// 4 that the flag was not set, and an automatic exit would give 1.
TEST(node, without_auto_exit_sigint_only_sets_the_flag) {
    EXPECT_EXIT(
        {
            auto n = vantel::node::create_node("manual");
            EXPECT_FALSE(n->auto_exit());
            vantel::register_signal_handlers();
            std::raise(SIGINT);
            for (int i = 0; i < 3; ++i) (void)vantel::spinner::spin_once();
            std::exit(vantel::should_exit() ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
}

} // namespace
