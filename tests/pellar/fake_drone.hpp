/*
 * Implements the drone backend by turning commands into lines of text in a record and answering
 * queries from fields of that same record. The record lives outside the backend, so a test can
 * still read what happened after the library has deleted the backend. The mutex covers the list of
 * calls alone; the other fields are read without a lock, so tests set them before other threads
 * use the backend.
 */
#pragma once
// A drone backend for tests: it records what the library asks and answers what the test
// sets. It talks to nothing.

#include <pellar/ardrone.hpp>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pellar_test {

class fake_drone : public ARDrone::Backend {
public:
    struct record {
        std::mutex mutex;
        std::vector<std::string> calls;
        int version = 2;
        // Tests use 0 for a drone that takes no network settings and 1 for one that does.
        int state = 1;
        ARDrone::NavigationData navigation{};
        int frameWidth = 0, frameHeight = 0;
        bool videoAvailable = true;
        // Written to the error stream on disconnect, for death tests to match.
        bool announceDisconnect = false;

        void add(const std::string& call) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(call);
        }
        // Hands over the calls and empties the list, so each check sees just what happened since
        // the previous one.
        std::vector<std::string> taken() {
            std::lock_guard<std::mutex> lock(mutex);
            return std::exchange(calls, {});
        }
    };

    // `log` is not owned; it outlives the backend in every test.
    explicit fake_drone(record* log) : _log(log) {}

    bool connect(const std::string& address, double timeout) override {
        _log->add("connect " + address + " " + std::to_string(timeout));
        return true;
    }
    void disconnect() override {
        _log->add("disconnect");
        if (_log->announceDisconnect) std::fprintf(stderr, "fake drone disconnected\n");
    }
    int version() override { return _log->version; }
    void flatTrim() override { _log->add("flatTrim"); }
    void takeoff() override { _log->add("takeoff"); }
    void land() override { _log->add("land"); }
    void hover() override { _log->add("hover"); }
    void move(float a, float b, float c, float d) override {
        _log->add("move " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " "
                  + std::to_string(d));
    }
    void clearPosition() override { _log->add("clearPosition"); }
    ARDrone::NavigationData navigationData() override { return _log->navigation; }
    int state() override { return _log->state; }
    void setOwnerAddress(const std::string& address) override { _log->add("setOwnerAddress " + address); }
    void pair() override { _log->add("pair"); }
    void setSsid(const std::string& ssid) override { _log->add("setSsid " + ssid); }
    bool startVideo(int camera) override {
        // The attempt is logged even when video is unavailable and the answer is false.
        _log->add("startVideo " + std::to_string(camera));
        return _log->videoAvailable;
    }
    void stopVideo() override { _log->add("stopVideo"); }
    bool nextFrame(int& width, int& height) override {
        width = _log->frameWidth;
        height = _log->frameHeight;
        // A width of 0, the default, means there is no frame, though both sizes have been written
        // by then.
        return width > 0;
    }

private:
    record* _log;
};

} // namespace pellar_test
