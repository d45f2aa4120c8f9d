#include "command_keys.hpp"

#include <torbank/command_handlers.hpp>
#include <torbank/leases.hpp>
#include <torbank/state_keys.hpp>

#include <coprocessor/stop_everything.hpp>

// The safe state in one frame, whatever was running: no per-port writes to wait behind, and
// nothing read first that another writer could have changed in between.
command_refusal apply_stop_everything(const vantel::bson& document) {
    return parse_then_apply(
        [](const vantel::bson& doc) {
            check_contract(torbank_keys::topic::Stop, doc);
            return true;
        },
        [](bool) {
            (void)Private::stopEverything(*Private::Pellar::instance());
            torbank_leases().clear();
        },
        document);
}
