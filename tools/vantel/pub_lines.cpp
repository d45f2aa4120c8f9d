/*
 * Publishes the JSON lines of a file or of standard input on one topic at a bounded rate.
 * line_source splits the descriptor into lines with short waits, so publish_lines can keep
 * spinning the node until input comes. Each line is parsed, held until its turn and published
 * through command_reports, which is attached while the node joins. A bad line only marks the exit
 * status and the loop goes on; refusals are gathered once the input has ended.
 */
#include "pub_lines.hpp"

#include "cli.hpp"
#include "command_reports.hpp"

#include <json/json_document.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vantel_tool {

namespace {

// Lines of a file descriptor, read only when there is something to read.
class line_source {
public:
    explicit line_source(int fd) : _fd(fd) {}
    // The next whole line (the last one may lack its newline); false while none is there yet
    // or at the end.
    bool next(std::string* line, std::chrono::milliseconds wait) {
        // Buffered lines go first: one read may bring two lines, and polling before the second is
        // handed out could wait although it is already here.
        if (take(line)) return true;
        if (_ended) return false;
        pollfd p{_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
        char bytes[4096];
        const ssize_t got = read(_fd, bytes, sizeof bytes);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
        if (got <= 0) {
            _ended = true;
            _error = got < 0 ? errno : 0;
            // At the end the buffer holds at most one line without its newline; the one added here
            // lets take() hand it out.
            if (!_buffer.empty()) _buffer += '\n';
        } else {
            _buffer.append(bytes, static_cast<size_t>(got));
        }
        return take(line);
    }
    bool ended() const { return _ended && _buffer.empty(); }
    int error() const { return _error; }

private:
    bool take(std::string* line) {
        const size_t end = _buffer.find('\n');
        if (end == std::string::npos) return false;
        *line = _buffer.substr(0, end);
        _buffer.erase(0, end + 1);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
    }

    int _fd;
    std::string _buffer;
    bool _ended = false;
    int _error = 0;
};

} // namespace

int publish_lines(const pub_lines_options& o) {
    const bool standard_input = o.path == "-";
    const int fd = standard_input ? STDIN_FILENO : open(o.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "vantel pub: cannot read %s: %s\n", o.path.c_str(), std::strerror(errno));
        return exit_failure;
    }
    const std::string name = standard_input ? "standard input" : o.path;
    line_source lines(fd);
    command_reports reports(o.topic);
    auto node = join_gateway("vantel-pub", [&](vantel::node& n) { reports.attach(n); });
    if (!node) return exit_failure;
    auto publisher = node->advertise(o.topic);
    if (!wait_for_subscribers(*publisher, milliseconds(o.timeout)))
        std::fprintf(stderr, "vantel pub: no subscriber for %s; publishing anyway\n", o.topic.c_str());

    const double period = 1 / o.rate;
    // Far enough back that the first line is already due.
    double last_sent = -1e9;
    size_t line_number = 0;
    int status = 0;
    std::string line;
    while (!vantel::should_exit() && !lines.ended()) {
        (void)vantel::spinner::spin_once();
        if (!lines.next(&line, std::chrono::milliseconds(20))) continue;
        // Counted before the blank check, so the number in a message is the line's place in the
        // input.
        ++line_number;
        if (line.find_first_not_of(" \t") == std::string::npos) continue; // blank lines separate nothing
        std::string error;
        bson_t* parsed = vantel_json::parse_document(line, &error);
        if (parsed == nullptr) {
            // The line is one line: its number says where, the column within it.
            const std::string first_line = "at line 1, column";
            if (const size_t at = error.find(first_line); at != std::string::npos)
                error.replace(at, first_line.size(), "at column");
            std::fprintf(stderr, "vantel pub: %s line %zu: %s\n", name.c_str(), line_number, error.c_str());
            status = exit_failure;
            continue;
        }
        // At a rate of 10 the period is 0.1 s: a line read 0.03 s after the last one went out
        // waits 0.07 s, and one read after 0.5 s is overdue. Spinning keeps the node served
        // meanwhile.
        spin_for(milliseconds(last_sent + period - monotonic_seconds()));
        reports.publish(*publisher, vantel::bson(parsed, true));
        // Taken after the send, so a pause in the input is not made up for by a burst.
        last_sent = monotonic_seconds();
    }
    if (lines.error() != 0) {
        std::fprintf(stderr, "vantel pub: cannot read %s: %s\n", name.c_str(), std::strerror(lines.error()));
        status = exit_failure;
    }
    if (!standard_input) close(fd);
    flush(*node, std::chrono::seconds(2));
    if (!reports.expected()) return status;
    spin_for(milliseconds(o.report_wait), [&] { return reports.all_refused(); });
    return reports.print_refusals() ? exit_failure : status;
}

} // namespace vantel_tool
