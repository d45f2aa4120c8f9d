/*
 * Follows the emergency stop through state documents and reset requests, and reports each
 * transition once. Release takes both a reset request made while engaged and a later document that
 * says not engaged.
 */
#include <torbank/estop_latch.hpp>
#include <torbank/state_keys.hpp>

namespace {

namespace estop = torbank_keys::estop;

// A missing or wrongly typed engaged flag makes the document count for nothing; a missing time
// reads as 0.
bool read_state(const vantel::bson& document, bool& engaged, double& since) {
    bson_iter_t iter;
    const bson_t* doc = document.raw();
    if (doc == nullptr || !bson_iter_init_find(&iter, doc, estop::Engaged) || !BSON_ITER_HOLDS_BOOL(&iter))
        return false;
    engaged = bson_iter_bool(&iter);
    since =
        bson_iter_init_find(&iter, doc, estop::Since) && BSON_ITER_HOLDS_DOUBLE(&iter) ? bson_iter_double(&iter) : 0.0;
    return true;
}

} // namespace

estop_latch::change estop_latch::on_state(const vantel::bson& document) {
    bool engaged = false;
    double since = 0;
    if (!read_state(document, engaged, since)) return change::none;
    if (engaged) {
        // A new `since` means another engagement and voids a reset asked for the earlier one:
        // engaged since 10.0, reset, engaged since 12.0, then not engaged stays latched.
        if (since != _since) _reset_requested = false;
        _since = since;
        if (_engaged) return change::none;
        _engaged = true;
        return change::engaged;
    }
    if (!_engaged || !_reset_requested) return change::none;
    _engaged = false;
    _reset_requested = false;
    _since = 0;
    return change::released;
}

void estop_latch::on_reset() {
    if (_engaged) _reset_requested = true;
}
