#pragma once
// Where drone_connect() asks the drone backend to connect: the drone's own address on the
// network it opens. The default backend never connects anywhere.

namespace Private {

extern const char* const DroneAddress;

} // namespace Private
