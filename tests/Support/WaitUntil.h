#pragma once

// Waiting on the event loop for a condition instead of for a fixed time: events are handled
// until the condition holds or the time limit passes.

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>

namespace veilbrook::testing {

// True as soon as `condition` holds; false when it still does not after `limit`.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
}

// Runs every call queued on the application's thread so far: true once a marker queued behind
// them has run. Shows that something did NOT happen without sleeping for a guessed time.
inline bool settleQueuedCalls(std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return waitUntil([reached] { return *reached; }, limit);
}

}  // namespace veilbrook::testing
