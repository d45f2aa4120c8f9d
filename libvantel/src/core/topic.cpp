/*
 * Defines two shared topic constants, built from "*" and "!".
 */
#include <vantel/topic.hpp>

namespace vantel {

const topic topic::any("*");
const topic topic::internal("!");

} // namespace vantel
