#pragma once

// Waiting on the event loop for a condition instead of for a fixed time: events are handled
// until the condition holds or the time limit passes.

#include <QTest>

#include <chrono>
#include <functional>

namespace veilbrook::testing {

// True as soon as `condition` holds; false when it still does not after `limit`.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
}

}  // namespace veilbrook::testing
