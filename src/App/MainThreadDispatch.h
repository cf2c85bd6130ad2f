#pragma once

// Hands work to the main thread's event loop from any thread. The task runs later as a queued
// call; it is dropped when no application object exists.

#include <functional>

namespace veilbrook {

void postToMainThread(std::function<void()> task);

}  // namespace veilbrook
