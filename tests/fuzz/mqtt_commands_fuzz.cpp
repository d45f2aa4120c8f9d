// vantel-mqtt's command conversion against any payload and topic from the broker. Input:
// byte 0 picks the bus topic (one of torbank's command topics or another one), the rest is
// the payload and, read as an MQTT topic, what the allow-list check gets. Whatever it is, a
// conversion either refuses with a reason or yields a valid document of int32, boolean and
// double values under known keys (torbank's topics) or with no 64-bit integer at all (others).

#include "fuzz_check.hpp"

#include <command_conversion.hpp>

#include <torbank/state_keys.hpp>

#include <bson/bson.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace topic = torbank_keys::topic;

const char* const topics[] = {topic::SetMotorState, topic::SetServoState,   topic::SetDigitalState,
                              topic::SetPidState,   topic::SetTorbankState, "custom/topic"};

// No int64 anywhere in the document; torbank's topics also keep to flat int32, bool, double.
bool plain(const bson_t* doc, bool flat) {
    bson_iter_t iter;
    if (!bson_iter_init(&iter, doc)) return false;
    while (bson_iter_next(&iter)) {
        switch (bson_iter_type(&iter)) {
        case BSON_TYPE_INT32:
        case BSON_TYPE_BOOL:
        case BSON_TYPE_DOUBLE: break;
        case BSON_TYPE_UTF8:
        case BSON_TYPE_NULL:
            if (flat) return false;
            break;
        case BSON_TYPE_DOCUMENT:
        case BSON_TYPE_ARRAY: {
            if (flat) return false;
            uint32_t length = 0;
            const uint8_t* data = nullptr;
            if (BSON_ITER_HOLDS_ARRAY(&iter))
                bson_iter_array(&iter, &length, &data);
            else
                bson_iter_document(&iter, &length, &data);
            bson_t inner;
            if (!bson_init_static(&inner, data, length) || !plain(&inner, false)) return false;
            break;
        }
        default: return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t which = data[0] % (sizeof topics / sizeof topics[0]);
    const std::string bus_topic = topics[which];
    const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);

    const vantel::result<vantel::bson> converted = vantel_mqtt::convert_command(bus_topic, payload);
    if (converted.success()) {
        const vantel::bson& document = converted.unwrap();
        FUZZ_CHECK(document.raw() != nullptr);
        FUZZ_CHECK(bson_validate(document.raw(), BSON_VALIDATE_NONE, nullptr));
        FUZZ_CHECK(plain(document.raw(), which < 5));
    } else {
        FUZZ_CHECK(!converted.message().empty());
    }

    const std::string prefix = "vantel/r/cmd/";
    const vantel::result<std::string> named = vantel_mqtt::allowed_bus_topic(prefix + payload, prefix, {bus_topic});
    FUZZ_CHECK(named.failure() ? !named.message().empty() : (named.unwrap() == bus_topic && payload == bus_topic));
    return 0;
}
