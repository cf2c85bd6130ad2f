#pragma once

// The sending state of one feedback form, apart from its widgets: whether a send is in flight,
// whether one succeeded, and the text of the last failure. One form sends at most once at a time
// because its send button is disabled while sending; submit() itself checks only the message.
// A send in flight is never cancelled: its result only reaches a state that still exists, and
// always on the application's (main) thread.

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Feedback/FeedbackClient.h"
#include "Feedback/FeedbackDiagnostics.h"
#include "Feedback/FeedbackPayload.h"

namespace veilbrook {

class FeedbackSubmission : public QObject {
    Q_OBJECT

public:
    // Starts the upload and returns at once; the completion may run on any thread.
    using SubmitFunction = std::function<void(const FeedbackPayload&, FeedbackClient::Completion)>;

    // Throws std::invalid_argument when `submit` is empty.
    FeedbackSubmission(SubmitFunction submit, FeedbackDiagnostics diagnostics, QObject* parent = nullptr);

    bool isSubmitting() const { return isSubmitting_; }
    bool didSucceed() const { return didSucceed_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    const FeedbackDiagnostics& diagnostics() const { return diagnostics_; }
    // The inputs take no edits while a send is in flight or after one succeeded.
    bool isLocked() const { return isSubmitting_ || didSucceed_; }

    // The trimmed message has at least FeedbackClient::minimumMessageLength characters as the
    // user sees them (grapheme clusters).
    static bool messageIsLongEnough(std::string_view message);
    // Long enough, and no send in flight or done.
    bool canSubmit(std::string_view message) const;

    // Does nothing for a message too short; otherwise clears the last failure, starts sending the
    // payload built from these inputs and the diagnostics, and returns at once.
    void submit(FeedbackCategory category, std::string_view message, std::string_view email, bool includeSystemInfo);

signals:
    // Any of isSubmitting, didSucceed and errorMessage changed.
    void changed();

private:
    void finish(const std::optional<FeedbackError>& error);

    SubmitFunction submit_;
    const FeedbackDiagnostics diagnostics_;
    bool isSubmitting_ = false;
    bool didSucceed_ = false;
    std::optional<std::string> errorMessage_;
};

}  // namespace veilbrook
