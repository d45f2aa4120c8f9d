/*
 * Logs a refusal's text as a warning; an empty refusal means the command was not refused and logs
 * nothing.
 */
#include <torbank/command_handlers.hpp>

#include <vantel/log.hpp>

void report_refusal(const command_refusal& refusal) {
    if (refusal) vantel::log::warning(*refusal);
}
