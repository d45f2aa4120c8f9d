#pragma once
// vantel-mqtt's lines carry its name, as several bridges may write to one journal.

#include <vantel/log.hpp>

#include <string>

namespace vantel_mqtt {

inline void log_line(vantel::log::level l, const std::string& text) { vantel::log::write(l, "vantel-mqtt: " + text); }

} // namespace vantel_mqtt
