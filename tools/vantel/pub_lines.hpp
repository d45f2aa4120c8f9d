#pragma once
// `vantel pub TOPIC --file PATH`: one JSON document per line of a file or of standard input
// ("-"), each published as it is read, so `producer | vantel pub TOPIC --file -` streams.

#include <string>

namespace vantel_tool {

struct pub_lines_options {
    std::string topic;
    std::string path; // "-" for standard input
    double rate = 10;
    double timeout = 2;
    double report_wait = 0.5;
};

// The exit status: 1 when the file cannot be read, a line is no JSON document, or torbank
// refused one.
int publish_lines(const pub_lines_options& o);

} // namespace vantel_tool
