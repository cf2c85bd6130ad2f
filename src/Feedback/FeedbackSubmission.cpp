/*
 * Carries one feedback form from idle through sending to success or failure. submit() marks the
 * state busy, hands a payload to the injected function and returns; the completion hops to the
 * application's thread, where finish() records the result. Both steps emit changed() once the
 * flags are set, so listeners can read the new state from the getters.
 */
#include "Feedback/FeedbackSubmission.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QTextBoundaryFinder>

#include <stdexcept>
#include <utility>

#include "Platform/Unicode.h"

namespace veilbrook {

namespace {

// Characters as the user sees them: extended grapheme clusters.
int graphemeCount(std::string_view text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme,
                               QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // Each step lands on the end of one cluster, so "abc" counts 3, an "e" with a combining accent
    // 1, and empty text 0.
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

}  // namespace

FeedbackSubmission::FeedbackSubmission(SubmitFunction submit, FeedbackDiagnostics diagnostics, QObject* parent)
    : QObject(parent), submit_(std::move(submit)), diagnostics_(std::move(diagnostics)) {
    if (!submit_) throw std::invalid_argument("FeedbackSubmission needs a submit function");
}

bool FeedbackSubmission::messageIsLongEnough(std::string_view message) {
    return graphemeCount(unicode::trimWhitespaceAndNewlines(message)) >= FeedbackClient::minimumMessageLength;
}

bool FeedbackSubmission::canSubmit(std::string_view message) const {
    return messageIsLongEnough(message) && !isLocked();
}

void FeedbackSubmission::submit(FeedbackCategory category, std::string_view message, std::string_view email,
                                bool includeSystemInfo) {
    if (!messageIsLongEnough(message)) return;
    errorMessage_.reset();
    isSubmitting_ = true;
    emit changed();

    // The text inputs are views, and directly connected slots of changed() have already run by
    // now, so the viewed text must stay alive through that emission.
    const FeedbackPayload payload(category, message, email, includeSystemInfo, diagnostics_);
    // The upload outlives this state if the form is closed; only a living state hears back,
    // and always on the application's thread, the only one that may test the guard.
    QPointer<FeedbackSubmission> self(this);
    submit_(payload, [self](std::optional<FeedbackError> error) {
        // On the application's thread this calls finish() directly, perhaps before submit_ has
        // returned; from another thread the call is queued.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, error = std::move(error)] {
                if (self) self->finish(error);
            },
            Qt::AutoConnection);
    });
}

void FeedbackSubmission::finish(const std::optional<FeedbackError>& error) {
    if (error) {
        errorMessage_ = "Could not send feedback online (" + error->localizedDescription +
                        "). You can send it via email instead:";
    } else {
        didSucceed_ = true;
    }
    // After a failure this unlocks the form for another try; after a success didSucceed_ keeps
    // isLocked() true.
    isSubmitting_ = false;
    emit changed();
}

}  // namespace veilbrook
