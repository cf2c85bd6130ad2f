#pragma once

// Turns SIGINT, SIGTERM and SIGHUP into a cancellation of the scrub, so an interrupted run
// removes its partial file like a cancelled one and leaves OUT as it was. Before the scrub
// starts an interrupt simply ends the process; a second interrupt during the scrub removes the
// partial file and ends the process at once.
//
// Construct it before any other thread starts: it blocks the signals for the whole process
// and waits for them on a thread of its own.

#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>

namespace veilbrook::headless {

class InterruptWatcher {
public:
    InterruptWatcher();
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    // From now on an interrupt cancels the scrub instead of ending the process.
    void scrubStarting();
    std::stop_token stopToken() const { return stopSource_.get_token(); }

    static constexpr int interruptedExitStatus = 130;

private:
    void watch();

    std::stop_source stopSource_;
    std::mutex mutex_;
    bool scrubbing_ = false;
    std::atomic<bool> ending_ = false;
    std::thread watcher_;
};

}  // namespace veilbrook::headless
