#pragma once
// Retired infrared interface: both calls only print that they are no longer supported.

class Ir {
public:
    static void read();
    static void write();
};
