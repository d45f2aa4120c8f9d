/*
 * Reads and checks command documents. check_contract holds a whole document against its topic's
 * rule, while the readers fetch single keys. A missing optional key gives nullopt; a wrong type, a
 * missing required key or a broken rule throws std::invalid_argument carrying the refusal text.
 */
#include "command_keys.hpp"

#include <torbank/command_contract.hpp>
#include <torbank/state_keys.hpp>

#include <string>

namespace {

// The key's first occurrence, or false when the document lacks it (or has no readable body).
bool find_key(const vantel::bson& document, const char* key, bson_iter_t& iter) {
    const bson_t* doc = document.raw();
    return doc != nullptr && bson_iter_init_find(&iter, doc, key);
}

[[noreturn]] void wrong_type(const char* key) {
    throw std::invalid_argument(std::string("key ") + key + " has the wrong type");
}

bool find_typed(const vantel::bson& document, const char* key, bson_type_t type, bson_iter_t& iter) {
    if (!find_key(document, key, iter)) return false;
    // A key that is present with another type, BSON null included, is refused rather than taken as
    // absent: a double 1.0 does not pass for an int32.
    if (bson_iter_type(&iter) != type) wrong_type(key);
    return true;
}

} // namespace

// The topic must have a rule in the contract. A document without a readable body is checked as an
// empty one.
void check_contract(const char* topic, const vantel::bson& document) {
    const torbank_contract::command_rule* rule = torbank_contract::find_command(topic);
    bson_t empty = BSON_INITIALIZER;
    const bson_t* doc = document.raw() ? document.raw() : &empty;
    if (std::optional<std::string> refused = torbank_contract::check_document(*rule, *doc))
        throw std::invalid_argument(*refused);
}

std::optional<int32_t> optional_int32(const vantel::bson& document, const char* key) {
    bson_iter_t iter;
    if (!find_typed(document, key, BSON_TYPE_INT32, iter)) return std::nullopt;
    return bson_iter_int32(&iter);
}

std::optional<bool> optional_bool(const vantel::bson& document, const char* key) {
    bson_iter_t iter;
    if (!find_typed(document, key, BSON_TYPE_BOOL, iter)) return std::nullopt;
    return bson_iter_bool(&iter);
}

std::optional<double> optional_double(const vantel::bson& document, const char* key) {
    bson_iter_t iter;
    if (!find_typed(document, key, BSON_TYPE_DOUBLE, iter)) return std::nullopt;
    return bson_iter_double(&iter);
}

int32_t required_int32(const vantel::bson& document, const char* key) {
    std::optional<int32_t> value = optional_int32(document, key);
    if (!value) throw std::invalid_argument(std::string("required key ") + key + " not found in bson document");
    return *value;
}

uint8_t required_port(const vantel::bson& document) {
    // Expects a port the contract has admitted: the cast keeps the low 8 bits, so 256 would read
    // as port 0.
    return static_cast<uint8_t>(required_int32(document, torbank_keys::command::Port));
}

void log_port(uint8_t port) {
    std::printf("port %u\n", static_cast<unsigned>(port));
    // Gets the line out at once even where stdout is fully buffered.
    std::fflush(stdout);
}
