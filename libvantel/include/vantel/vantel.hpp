#pragma once
// Everything a bus program needs.

#include <vantel/bson.hpp>
#include <vantel/gateway_limits.hpp>
#include <vantel/gateway_port.hpp>
#include <vantel/local_gateway.hpp>
#include <vantel/network_time.hpp>
#include <vantel/node.hpp>
#include <vantel/option.hpp>
#include <vantel/publisher.hpp>
#include <vantel/result.hpp>
#include <vantel/socket_address.hpp>
#include <vantel/spinner.hpp>
#include <vantel/subscriber.hpp>
#include <vantel/topic.hpp>
