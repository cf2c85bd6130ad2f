// The feedback form's sending states without the form: what may be sent, what a send locks, and
// how its outcome comes back (on the main thread, and only to a state that still exists).

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Feedback/FeedbackSubmission.h"
#include "WaitUntil.h"

namespace veilbrook {
namespace {

// Replaces the network with a function that only records. A send stays pending until the test
// calls the stored completion, so each test decides when, on which thread and with what outcome it
// ends.
class FeedbackSubmissionTest : public ::testing::Test {
protected:
    void SetUp() override {
        submission = std::make_unique<FeedbackSubmission>(
            [this](const FeedbackPayload& payload, FeedbackClient::Completion completion) {
                payloads.push_back(payload);
                completions.push_back(std::move(completion));
            },
            diagnostics);
    }

    const FeedbackDiagnostics diagnostics{"1.0.0 (1)", "Linux 6.1.0", "x86_64"};
    std::vector<FeedbackPayload> payloads;
    std::vector<FeedbackClient::Completion> completions;
    // Declared last and so destroyed first, before the vectors that its submit function writes to.
    // The pointer also lets a test destroy it while a send is pending.
    std::unique_ptr<FeedbackSubmission> submission;
};

// Length is counted in visible characters, not bytes or code points. Four accented letters are
// eight code points and four emoji with skin tones are 32 bytes, yet both count as four and are
// too short.
TEST(FeedbackMessageTest, FiveCharactersAsTheUserSeesThemOfTheTrimmedMessage) {
    struct Case {
        const char* message;
        bool longEnough;
    };
    const Case cases[] = {
        {"", false},
        {"abcd", false},
        {"abcde", true},
        {" \n\tabcd \n ", false},                             // white space does not count
        {"\u00a0ab cd", true},                                // inner spaces do
        {"e\u0301e\u0301e\u0301e\u0301", false},              // four letters with accents
        {"e\u0301e\u0301e\u0301e\u0301e\u0301", true},
        {"\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD", false},  // four emoji
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(FeedbackSubmission::messageIsLongEnough(c.message), c.longEnough);
    }
}

TEST_F(FeedbackSubmissionTest, AShortMessageSendsNothing) {
    QSignalSpy changes(submission.get(), &FeedbackSubmission::changed);
    EXPECT_FALSE(submission->canSubmit("  hi  "));
    // submit() checks the length itself and does not rely on the caller having asked canSubmit().
    // The text has six characters, but only two remain after trimming.
    submission->submit(FeedbackCategory::bugReport, "  hi  ", "", true);
    EXPECT_TRUE(payloads.empty());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(submission->isSubmitting());
    EXPECT_FALSE(submission->isLocked());
}

TEST_F(FeedbackSubmissionTest, AFailureUnlocksWithItsTextAndASecondSendClearsIt) {
    submission->submit(FeedbackCategory::bugReport, "  Crash on open \n", " me@example.com ", false);
    ASSERT_EQ(payloads.size(), 1u);
    // Message and address arrive trimmed. The last argument of submit() was false, so the payload
    // carries no diagnostics even though they are passed here.
    EXPECT_EQ(payloads[0], FeedbackPayload(FeedbackCategory::bugReport, "Crash on open", "me@example.com", false, diagnostics));
    EXPECT_TRUE(payloads[0].osVersion.empty());
    EXPECT_TRUE(submission->isSubmitting());
    EXPECT_TRUE(submission->isLocked());
    // The text is long enough, so only the pending send can be the reason for the refusal.
    EXPECT_FALSE(submission->canSubmit("Crash on open"));

    // Called on the main thread, the completion takes effect at once, so the checks follow without
    // a turn of the event loop.
    completions[0](FeedbackError{"com.veilbrook.feedback", 500, "Server returned HTTP 500."});
    EXPECT_FALSE(submission->isSubmitting());
    EXPECT_FALSE(submission->didSucceed());
    EXPECT_EQ(submission->errorMessage(),
              "Could not send feedback online (Server returned HTTP 500.). You can send it via email instead:");
    EXPECT_TRUE(submission->canSubmit("Crash on open"));

    submission->submit(FeedbackCategory::featureRequest, "Crash on open", "", true);
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[1].osVersion, "Linux 6.1.0");
    // The old error goes when the new send starts, not when its outcome arrives.
    EXPECT_EQ(submission->errorMessage(), std::nullopt);
    completions[1](std::nullopt);
    EXPECT_TRUE(submission->didSucceed());
    EXPECT_FALSE(submission->isSubmitting());
    // Success ends the sending but keeps the lock, so the same feedback cannot be sent twice. Only
    // a failure unlocks.
    EXPECT_TRUE(submission->isLocked());
    EXPECT_FALSE(submission->canSubmit("Crash on open"));
}

TEST_F(FeedbackSubmissionTest, AnOutcomeFromAnotherThreadArrivesOnTheMainThread) {
    submission->submit(FeedbackCategory::bugReport, "Crash on open", "", true);
    ASSERT_EQ(completions.size(), 1u);
    QThread* heardOn = nullptr;
    // Without a context object the lambda runs on the thread that emits the signal, which is what
    // the test wants to know. Connecting after submit() leaves out the change that the send itself
    // announces.
    QObject::connect(submission.get(), &FeedbackSubmission::changed, [&heardOn] { heardOn = QThread::currentThread(); });
    std::thread network([completion = completions[0]] { completion(std::nullopt); });
    network.join();
    // The network thread has already ended, so the outcome can only arrive through the main
    // thread's event loop.
    ASSERT_TRUE(testing::waitUntil([this] { return submission->didSucceed(); }));
    EXPECT_EQ(heardOn, QCoreApplication::instance()->thread());
}

TEST_F(FeedbackSubmissionTest, AnOutcomeAfterTheFormIsGoneChangesNothing) {
    submission->submit(FeedbackCategory::bugReport, "Crash on open", "", true);
    ASSERT_EQ(completions.size(), 1u);
    submission.reset();
    std::thread network([completion = completions[0]] { completion(std::nullopt); });
    network.join();
    // Runs anything the completion may have queued for the destroyed object. The call after it
    // tries the direct path on the main thread, and reaching the end without a crash is the check.
    QCoreApplication::processEvents();
    completions[0](FeedbackError{"com.veilbrook.feedback", 500, "Server returned HTTP 500."});
    SUCCEED();
}

TEST(FeedbackSubmissionSetupTest, AnEmptySubmitFunctionIsRefused) {
    // The constructor throws, so a missing submit function shows up at setup and not at the first
    // send.
    EXPECT_THROW(FeedbackSubmission({}, FeedbackDiagnostics{}), std::invalid_argument);
}

}  // namespace
}  // namespace veilbrook
