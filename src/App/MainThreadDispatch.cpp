#include "App/MainThreadDispatch.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace veilbrook {

void postToMainThread(std::function<void()> task) {
    // The application object lives on the main thread and outlives every view model, so a
    // queued call on it lands there whichever thread posts it.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
}

}  // namespace veilbrook
