#include <vantel/bson.hpp>
#include <vantel/crc.h>
#include <vantel/result.hpp>
#include <vantel/topic.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

TEST(result, unwrap_of_failure_prints_and_aborts) {
    vantel::result<int> failed("Ran out of time", 11);
    EXPECT_DEATH(failed.unwrap(), "^RESULT ASSERTION ERROR \\(11\\): Ran out of time\n$");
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

TEST(topic, star_is_any_and_hashes_alike) {
    vantel::topic star(std::string("*"));
    EXPECT_EQ(star, vantel::topic::any);
    EXPECT_EQ(std::hash<vantel::topic>()(star), std::hash<vantel::topic>()(vantel::topic::any));
    EXPECT_EQ(vantel::topic::internal.name, "!");
}

TEST(crc, standard_check_value_and_reflect) {
    const char* digits = "123456789";
    EXPECT_EQ(crc_update(0xFFFFFFFFu, digits, std::strlen(digits)) ^ 0xFFFFFFFFu, 0xCBF43926u);
    EXPECT_EQ(crc_update(0x1234u, digits, 0), 0x1234u);
    EXPECT_EQ(crc_reflect(1, 8), 0x80u);
    EXPECT_EQ(crc_reflect(3, 1), 1u);
    EXPECT_EQ(crc_reflect(0x1, 32), 0x80000000u);
}

} // namespace
