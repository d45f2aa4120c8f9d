#include <vantel/bson.hpp>
#include <vantel/crc.h>
#include <vantel/option.hpp>
#include <vantel/result.hpp>
#include <vantel/topic.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>

namespace {

// Counts live instances, to see when a value is (not) constructed or destroyed.
struct counted {
    static int live;
    counted() { ++live; }
    counted(const counted&) { ++live; }
    ~counted() { --live; }
};
int counted::live = 0;

TEST(result, unwrap_of_failure_prints_and_aborts) {
    vantel::result<int> failed("Ran out of time", 11);
    EXPECT_DEATH(failed.unwrap(), "^error: RESULT ASSERTION ERROR \\(11\\): Ran out of time\n$");
}

TEST(result, success_holds_value_and_failure_holds_none) {
    vantel::result<std::string> ok(std::string("value"));
    EXPECT_TRUE(ok.success());
    EXPECT_EQ(ok.unwrap(), "value");
    EXPECT_EQ(ok.code(), 0u);
    EXPECT_TRUE(ok.message().empty());

    vantel::result<std::string> bad("nope", 3);
    vantel::result<std::string> copy = bad;
    EXPECT_TRUE(copy.failure());
    EXPECT_EQ(copy.message(), "nope");
    EXPECT_EQ(copy.code(), 3u);
    EXPECT_EQ(copy.or_else("fallback"), "fallback");
    EXPECT_FALSE(copy.to_void_result());
}

TEST(result, unwrap_of_success_returns_the_value_silently) {
    vantel::result<int> ok(42);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ok.unwrap(), 42);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(result, value_exists_exactly_while_successful) {
    {
        vantel::result<counted> failed("nothing here", 0);
        vantel::result<counted> copy = failed;
        EXPECT_EQ(counted::live, 0);
        vantel::result<counted> ok{counted()};
        EXPECT_EQ(counted::live, 1);
        copy = ok;
        EXPECT_EQ(counted::live, 2);
        copy = failed; // the held value goes, nothing new is made
        EXPECT_EQ(counted::live, 1);
        EXPECT_EQ(copy.message(), "nothing here");
    }
    EXPECT_EQ(counted::live, 0);
}

TEST(option, value_exists_exactly_while_present) {
    {
        vantel::option<counted> none;
        vantel::option<counted> copy = none;
        EXPECT_FALSE(copy.has_value());
        EXPECT_EQ(counted::live, 0);
        vantel::option<counted> some{counted()};
        EXPECT_TRUE(some.has_value());
        copy = some;
        EXPECT_EQ(counted::live, 2);
        copy = none;
        EXPECT_EQ(counted::live, 1);
    }
    EXPECT_EQ(counted::live, 0);
    vantel::option<std::string> text(std::string("kept"));
    EXPECT_EQ(text.get(), "kept");
}

TEST(bson, empty_handle_and_sharing) {
    vantel::bson empty;
    EXPECT_EQ(empty.raw(), nullptr);

    bson_t* doc = bson_new();
    BSON_APPEND_INT32(doc, "x", 1);
    vantel::bson first(doc, true);
    vantel::bson second = first;
    EXPECT_EQ(first.raw(), second.raw());
    first = vantel::bson();
    EXPECT_EQ(second->len, 12u); // the document outlives the first handle
}

TEST(bson, copy_leaves_caller_document_alone) {
    bson_t* doc = bson_new();
    BSON_APPEND_INT32(doc, "x", 1);
    {
        vantel::bson copy(doc, false);
        EXPECT_NE(copy.raw(), doc);
        EXPECT_TRUE(bson_equal(copy.raw(), doc));
    }
    EXPECT_EQ(doc->len, 12u);
    vantel::bson survivor(doc, false);
    bson_destroy(doc);
    EXPECT_EQ(survivor->len, 12u);
}

// Routes libbson's frees through a counter for one watched pointer.
class bson_frees : public testing::Test {
protected:
    void SetUp() override {
        watched = nullptr;
        freed = 0;
        static const bson_mem_vtable_t vtable = {
            std::malloc,
            std::calloc,
            std::realloc,
            [](void* mem) {
                if (mem != nullptr && mem == watched) ++freed;
                std::free(mem);
            },
            [](size_t alignment, size_t bytes) { return std::aligned_alloc(alignment, bytes); },
            {nullptr, nullptr, nullptr}};
        bson_mem_set_vtable(&vtable);
    }
    void TearDown() override { bson_mem_restore_vtable(); }

    static void* watched;
    static int freed;
};
void* bson_frees::watched;
int bson_frees::freed;

TEST_F(bson_frees, adopted_document_goes_with_the_last_handle) {
    bson_t* doc = bson_new();
    watched = doc;
    {
        vantel::bson first(doc, true);
        EXPECT_EQ(first.raw(), doc);
        vantel::bson second = first;
        first = vantel::bson();
        EXPECT_EQ(freed, 0);
    }
    EXPECT_EQ(freed, 1);
}

TEST_F(bson_frees, copied_document_stays_with_the_caller) {
    bson_t* doc = bson_new();
    watched = doc;
    {
        vantel::bson copy(doc, false);
        vantel::bson const_copy(static_cast<const bson_t*>(doc));
        EXPECT_NE(copy.raw(), doc);
        EXPECT_NE(const_copy.raw(), doc);
    }
    EXPECT_EQ(freed, 0);
    bson_destroy(doc);
    EXPECT_EQ(freed, 1);
}

TEST(topic, star_is_any_and_hashes_alike) {
    vantel::topic star(std::string("*"));
    EXPECT_EQ(star, vantel::topic::any);
    EXPECT_EQ(std::hash<vantel::topic>()(star), std::hash<vantel::topic>()(vantel::topic::any));
    EXPECT_EQ(vantel::topic::internal.name, "!");

    std::unordered_map<vantel::topic, int> table{{vantel::topic::any, 1}, {vantel::topic("/a"), 2}};
    EXPECT_EQ(table.bucket(star), table.bucket(vantel::topic::any));
    EXPECT_EQ(table.at(star), 1);
    EXPECT_NE(vantel::topic("/a"), vantel::topic(std::string("/a\0", 3)));
}

TEST(crc, standard_check_value_and_reflect) {
    const char* digits = "123456789";
    EXPECT_EQ(crc_update(0xFFFFFFFFu, digits, std::strlen(digits)) ^ 0xFFFFFFFFu, 0xCBF43926u);
    EXPECT_EQ(crc_update(0x1234u, digits, 0), 0x1234u);
    EXPECT_EQ(crc_reflect(1, 8), 0x80u);
    EXPECT_EQ(crc_reflect(3, 1), 1u);
    EXPECT_EQ(crc_reflect(3, 0), 1u);
    EXPECT_EQ(crc_reflect(0x1234, 16), 0x2C48u);
    EXPECT_EQ(crc_reflect(0x1, 32), 0x80000000u);
}

} // namespace
