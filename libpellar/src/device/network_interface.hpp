#pragma once

namespace Private {

class NetworkInterface {
public:
    // Hardware address of the first non-loopback interface that has one, as
    // "01:23:45:67:89:ab" (caller owns it: delete[]), or null. Prints one "ifr_name: ..."
    // line per interface looked at. `name` does not take part in the choice. Only asks the
    // kernel; sends nothing.
    static char* macAddress(const char* name);
};

} // namespace Private
