/*
 * Runs the feedback form as a user would and checks what it hands to the upload and to the mail
 * program. The upload is replaced by a function that records each payload with its completion, so
 * a test decides when and how a sending ends by calling `complete`. Links the form opens end up in
 * the scripted platform services. From these the tests follow the form through editing, sending,
 * success and failure, including closing or destroying it while an upload is still open.
 */
#include "Views/FeedbackView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "PaneTestSupport.h"
#include "ScriptedPlatformServices.h"

namespace veilbrook {
namespace {

// The body item of a mailto URL, percent-decoded.
std::string mailBody(const std::string& url) {
    // Full decoding turns %0A back into a line break, so tests can compare plain text. QUrlQuery
    // leaves a plus sign as it is, so blanks have to arrive as %20.
    return QUrlQuery(QUrl(QString::fromStdString(url))).queryItemValue("body", QUrl::FullyDecoded).toStdString();
}

// The application object, made by whichever suite needs it first, goes when all tests are done:
// Qt cannot tear it down during static destruction, and left alone it leaks its font caches.
class ApplicationTeardown : public ::testing::Environment {
public:
    // If no suite has made an application, the pointer is null and the delete does nothing.
    void TearDown() override { delete QCoreApplication::instance(); }
};

// Registers the environment while static variables are initialised, before the tests run.
// GoogleTest takes ownership of the object; the variable exists only to trigger the call.
[[maybe_unused]] ::testing::Environment* const applicationTeardown =
    ::testing::AddGlobalTestEnvironment(new ApplicationTeardown);

class FeedbackViewTest : public ::testing::Test {
protected:
    // Widgets need an application object, so it has to exist before the first SetUp builds the
    // form.
    static void SetUpTestSuite() { testing::ensureApplication(); }

    void SetUp() override {
        // Nothing is sent: the payload and the completion are only stored, so the form stays in
        // its sending state until the test calls `complete`.
        view_ = std::make_unique<FeedbackView>(platform_, [this](const FeedbackPayload& payload,
                                                                 FeedbackClient::Completion completion) {
            payloads_.push_back(payload);
            completions_.push_back(std::move(completion));
        });
        view_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    }

    template <typename Widget>
    Widget& child(const char* name) const {
        auto* widget = view_->findChild<Widget*>(QString::fromLatin1(name));
        // Throwing ends the test with the missing name in the report, which allows a reference to
        // be returned without a null check in each test.
        if (widget == nullptr) throw std::logic_error(std::string("no child named ") + name);
        return *widget;
    }

    QPlainTextEdit& editor() const { return child<QPlainTextEdit>("messageEditor"); }
    QPushButton& sendButton() const { return child<QPushButton>("sendButton"); }
    QPushButton& cancelButton() const { return child<QPushButton>("cancelButton"); }
    QLabel& hint() const { return child<QLabel>("messageHint"); }

    void type(const QString& text) const { editor().setPlainText(text); }

    // Every input the sending and sent situations lock.
    std::vector<QWidget*> inputs() const {
        // The label belongs to the list because a click on it toggles the check box, so it has to
        // be locked along with it.
        return {&child<QComboBox>("categoryPicker"), &editor(), &child<QLineEdit>("replyEmailField"),
                &child<QCheckBox>("systemInfoCheckBox"), &child<QLabel>("systemInfoLabel")};
    }
    void expectInputsEnabled(bool enabled) const {
        for (QWidget* input : inputs()) EXPECT_EQ(input->isEnabled(), enabled) << input->objectName().toStdString();
    }

    // Ends the most recent upload; null means success. Handling the pending events afterwards lets
    // work the form has queued finish before the test looks at it. The completion stays in the
    // list, so a second call would use the same one again.
    void complete(std::optional<FeedbackError> error) {
        ASSERT_FALSE(completions_.empty());
        completions_.back()(std::move(error));
        QCoreApplication::processEvents();
    }

    // Declared before the form, which is built with a reference to it and is therefore destroyed
    // first.
    testing::ScriptedPlatformServices platform_;
    std::vector<FeedbackPayload> payloads_;
    std::vector<FeedbackClient::Completion> completions_;
    std::unique_ptr<FeedbackView> view_;
};

TEST_F(FeedbackViewTest, NewFormStartsEmptyAndUnsendable) {
    EXPECT_EQ(view_->windowTitle(), "Send Feedback / Report Bug");
    auto& picker = child<QComboBox>("categoryPicker");
    // Fatal, since the entries are read by index below.
    ASSERT_EQ(picker.count(), 4);
    EXPECT_EQ(picker.currentText(), "Bug Report");
    EXPECT_EQ(picker.itemText(1), "Feature Request");
    EXPECT_EQ(picker.itemText(2), "SQL / Dump Format Request");
    EXPECT_EQ(picker.itemText(3), "Licensing / Billing");

    EXPECT_TRUE(editor().toPlainText().isEmpty());
    EXPECT_EQ(editor().placeholderText(),
              "Describe the bug, feature idea, or SQL/dump format you'd like Veilbrook to support\u2026");
    EXPECT_TRUE(hint().isVisible());
    EXPECT_EQ(hint().text(), "Min 5 characters");
    EXPECT_TRUE(sendButton().isVisible());
    EXPECT_FALSE(sendButton().isEnabled());
    EXPECT_EQ(sendButton().text(), "Send Feedback");

    auto& checkBox = child<QCheckBox>("systemInfoCheckBox");
    EXPECT_TRUE(checkBox.isChecked());
    const QString label = child<QLabel>("systemInfoLabel").text();
    // The system name comes from the diagnostics, so the expected text fits whichever platform the
    // tests run on.
    EXPECT_EQ(label.toStdString(), "Include anonymized system info (App version, " +
                                       FeedbackDiagnostics::runningSystemName() +
                                       " version, CPU arch \u2014 zero dump data)");
    auto& summary = child<QLabel>("systemInfoSummary");
    EXPECT_TRUE(summary.isVisible());
    EXPECT_EQ(summary.text().toStdString(), FeedbackDiagnostics::current().summaryLine());

    EXPECT_EQ(cancelButton().text(), "Cancel");
    // The banners exist from the start and are only hidden, which is why they can be looked up
    // here.
    EXPECT_FALSE(child<QWidget>("successBanner").isVisible());
    EXPECT_FALSE(child<QWidget>("errorBanner").isVisible());
    expectInputsEnabled(true);
    EXPECT_EQ(view_->width(), 480);
    EXPECT_FALSE(view_->canSubmit());
}

TEST_F(FeedbackViewTest, FiveVisibleCharactersOfTheTrimmedMessageAreNeeded) {
    struct Case {
        QString message;
        bool sendable;
    };
    const QString emoji = QStringLiteral("\U0001F600");
    // One character to the reader, but five UTF-16 units (2 + 1 + 2) and three code points.
    // Counting units would accept a single one as five characters.
    const QString developer = QStringLiteral("\U0001F469\u200D\U0001F4BB");   // woman, ZWJ, laptop
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    // A letter and a combining accent: four of them are eight units but only four visible
    // characters, so they must not be enough.
    const QString accented = QStringLiteral("e\u0301");
    const Case cases[] = {
        {"abcd", false},
        {"abcde", true},
        {"     ", false},
        {"  abcd \n\t", false},
        {"\n ab cd \n", true},   // inner spaces count
        {emoji.repeated(4), false},
        {emoji.repeated(5), true},
        {developer.repeated(4), false},
        {developer.repeated(5), true},
        {flag.repeated(4), false},
        {flag.repeated(5), true},
        {accented.repeated(4), false},
        {accented.repeated(5), true},
    };
    // The same form is reused for all messages, so the button and the hint also have to switch
    // back when a sendable text is followed by a short one.
    for (const Case& c : cases) {
        type(c.message);
        EXPECT_EQ(sendButton().isEnabled(), c.sendable) << c.message.toStdString();
        EXPECT_EQ(hint().isVisible(), !c.sendable) << c.message.toStdString();
        EXPECT_EQ(view_->canSubmit(), c.sendable) << c.message.toStdString();
    }
}

TEST_F(FeedbackViewTest, UnsendableCasesLeaveEverythingAsItWas) {
    // The third message has five units with its trailing blank but four after trimming; the fourth
    // has eight units that make four visible characters.
    for (const QString& message : {QStringLiteral("abcd"), QStringLiteral("     "), QStringLiteral("\u00E9\u00E9\u00E9\u00E9 "),
                                   QStringLiteral("e\u0301e\u0301e\u0301e\u0301")}) {
        type(message);
        // Tries both ways that do not need the disabled button: the direct call and Return in the
        // reply field.
        view_->submitFeedback();
        QTest::keyClick(&child<QLineEdit>("replyEmailField"), Qt::Key_Return);
        EXPECT_TRUE(payloads_.empty()) << message.toStdString();
        EXPECT_FALSE(view_->isSubmitting());
        EXPECT_TRUE(view_->isVisible());
    }
}

TEST_F(FeedbackViewTest, SystemInfoIsAttachedOnlyWhileTicked) {
    // The blanks around the message and the address must be gone in the mail as well as in the
    // payload.
    type("  Export hangs on big tables  ");
    child<QLineEdit>("replyEmailField").setText(" me@example.com ");
    child<QComboBox>("categoryPicker").setCurrentIndex(2);

    QTest::mouseClick(&child<QPushButton>("emailInsteadButton"), Qt::LeftButton);
    ASSERT_EQ(platform_.openedURLs.size(), 1u);
    EXPECT_NE(mailBody(platform_.openedURLs[0]).find("\n---\nApp: Veilbrook "), std::string::npos);

    // Clicking the label has to untick the box, just as clicking the box itself would.
    QTest::mouseClick(&child<QLabel>("systemInfoLabel"), Qt::LeftButton);
    EXPECT_FALSE(child<QCheckBox>("systemInfoCheckBox").isChecked());
    EXPECT_FALSE(child<QLabel>("systemInfoSummary").isVisible());

    QTest::mouseClick(&child<QPushButton>("emailInsteadButton"), Qt::LeftButton);
    ASSERT_EQ(platform_.openedURLs.size(), 2u);
    // Compared in full: the trimmed message, an empty line and the reply address, with no
    // diagnostics block after them.
    EXPECT_EQ(mailBody(platform_.openedURLs[1]), "Export hangs on big tables\n\nReply-To: me@example.com");

    QTest::mouseClick(&sendButton(), Qt::LeftButton);
    ASSERT_EQ(payloads_.size(), 1u);
    // The diagnostics fields keep their default values, so the comparison fails if the form
    // attaches any of them.
    FeedbackPayload expected;
    expected.category = "SQL / Dump Format Request";
    expected.message = "Export hangs on big tables";
    expected.email = "me@example.com";
    EXPECT_EQ(payloads_[0], expected);
}

TEST_F(FeedbackViewTest, SendingLocksTheInputsUntilTheUploadEnds) {
    type("The preview is empty");
    QTest::keyClick(&child<QLineEdit>("replyEmailField"), Qt::Key_Return);
    ASSERT_EQ(payloads_.size(), 1u);
    EXPECT_EQ(payloads_[0].appVersion, FeedbackDiagnostics::current().appVersion);
    EXPECT_EQ(payloads_[0].arch, FeedbackDiagnostics::current().arch);

    EXPECT_TRUE(view_->isSubmitting());
    expectInputsEnabled(false);
    // A locked label must not pass the click on, so the box stays ticked.
    QTest::mouseClick(&child<QLabel>("systemInfoLabel"), Qt::LeftButton);
    EXPECT_TRUE(child<QCheckBox>("systemInfoCheckBox").isChecked());
    EXPECT_FALSE(sendButton().isEnabled());
    EXPECT_EQ(sendButton().text(), "Sending\u2026");
    EXPECT_TRUE(cancelButton().isEnabled());
    EXPECT_EQ(cancelButton().text(), "Cancel");

    // Return does not send again; "Email Instead" still works.
    QTest::keyClick(view_.get(), Qt::Key_Return);
    // Only the controls keep a second sending from starting. The direct call does not look at the
    // running upload and therefore adds a second payload.
    view_->submitFeedback();
    EXPECT_EQ(payloads_.size(), 2u) << "submitFeedback itself only tests the length";
    // Removes the extra record, so that `complete` below answers the first upload and the counts
    // match a single sending again.
    payloads_.pop_back();
    completions_.pop_back();
    QTest::mouseClick(&child<QPushButton>("emailInsteadButton"), Qt::LeftButton);
    EXPECT_EQ(platform_.openedURLs.size(), 1u);

    complete(std::nullopt);
    EXPECT_FALSE(view_->isSubmitting());
    EXPECT_TRUE(view_->didSucceed());
}

TEST_F(FeedbackViewTest, SuccessShowsTheBannerAndOnlyDone) {
    type("Great tool, thanks");
    QTest::mouseClick(&sendButton(), Qt::LeftButton);
    complete(std::nullopt);

    EXPECT_TRUE(child<QWidget>("successBanner").isVisible());
    EXPECT_FALSE(child<QWidget>("errorBanner").isVisible());
    EXPECT_FALSE(sendButton().isVisible());
    EXPECT_EQ(cancelButton().text(), "Done");
    expectInputsEnabled(false);
    EXPECT_EQ(editor().toPlainText(), "Great tool, thanks");

    // After a success Return must not send the same message again.
    QTest::keyClick(view_.get(), Qt::Key_Return);
    EXPECT_EQ(payloads_.size(), 1u);
    QTest::mouseClick(&child<QPushButton>("emailInsteadButton"), Qt::LeftButton);
    EXPECT_EQ(platform_.openedURLs.size(), 1u);

    // Created before the click, because a spy records only signals emitted after it exists.
    QSignalSpy finished(view_.get(), &QDialog::finished);
    QTest::mouseClick(&cancelButton(), Qt::LeftButton);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(view_->isVisible());
}

TEST_F(FeedbackViewTest, FailureShowsTheBannerAndKeepsWhatWasTyped) {
    type("Crash when opening a dump");
    child<QLineEdit>("replyEmailField").setText("me@example.com");
    QTest::mouseClick(&sendButton(), Qt::LeftButton);
    complete(FeedbackError{"com.veilbrook.feedback", 500, "Server returned HTTP 500."});

    EXPECT_FALSE(view_->isSubmitting());
    EXPECT_FALSE(view_->didSucceed());
    auto& banner = child<QWidget>("errorBanner");
    EXPECT_TRUE(banner.isVisible());
    // The error's own text is put into the brackets unchanged, so its full stop stays in front of
    // the closing one.
    const QString expected =
        "Could not send feedback online (Server returned HTTP 500.). You can send it via email instead:";
    EXPECT_EQ(child<QLabel>("errorText").text(), expected);
    EXPECT_EQ(view_->errorMessage(), expected);
    expectInputsEnabled(true);
    EXPECT_EQ(editor().toPlainText(), "Crash when opening a dump");
    EXPECT_EQ(child<QLineEdit>("replyEmailField").text(), "me@example.com");
    EXPECT_TRUE(sendButton().isEnabled());
    EXPECT_EQ(sendButton().text(), "Send Feedback");

    auto& bannerButton = child<QPushButton>("bannerEmailButton");
    const std::string support(FeedbackClient::supportEmail());
    EXPECT_EQ(bannerButton.text().toStdString(), "Open Email Client (" + support + ")");
    EXPECT_EQ(bannerButton.toolTip().toStdString(),
              "Compose an email to " + support + " with your message and diagnostics prefilled");
    QTest::mouseClick(&bannerButton, Qt::LeftButton);
    ASSERT_EQ(platform_.openedURLs.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // subject is percent-encoded: "[Veilbrook] Bug Report" becomes %5BVeilbrook%5D%20Bug%20Report.
    EXPECT_EQ(platform_.openedURLs[0].rfind("mailto:" + support + "?subject=%5BVeilbrook%5D%20Bug%20Report&body=", 0),
              0u);
    // The system info is still ticked, so the separator of the diagnostics block follows the reply
    // address.
    EXPECT_NE(mailBody(platform_.openedURLs[0]).find("Crash when opening a dump\n\nReply-To: me@example.com\n---"),
              std::string::npos);

    // Sending again clears the banner before the upload starts.
    QTest::mouseClick(&sendButton(), Qt::LeftButton);
    // The second upload is not completed, so the form can be examined while it is sending.
    EXPECT_EQ(payloads_.size(), 2u);
    EXPECT_EQ(view_->errorMessage(), std::nullopt);
    EXPECT_FALSE(banner.isVisible());
    EXPECT_TRUE(view_->isSubmitting());
}

TEST_F(FeedbackViewTest, EscapeClosesInEverySituationWithoutStoppingTheUpload) {
    QSignalSpy finished(view_.get(), &QDialog::finished);
    // Sent to the editor and not to the dialog, so the key also has to work while the user is
    // typing.
    QTest::keyClick(&editor(), Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(view_->isVisible());

    // Closing only hides the form, so the same object is shown again. The spy keeps counting
    // across the three closings: while editing, while sending and after success.
    view_->show();
    type("Please support Oracle");
    QTest::mouseClick(&sendButton(), Qt::LeftButton);
    QTest::keyClick(view_.get(), Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 2);
    complete(std::nullopt);   // the hidden form still hears back
    EXPECT_TRUE(view_->didSucceed());

    view_->show();
    QTest::keyClick(view_.get(), Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 3);
}

TEST_F(FeedbackViewTest, UploadEndingAfterTheFormIsGoneChangesNothing) {
    type("Closing before the answer");
    QTest::mouseClick(&sendButton(), Qt::LeftButton);
    // Destroys the form while its completion is still stored in the fixture.
    view_.reset();
    // The completion outlives the form, so it has to notice that the form is gone before touching
    // it. There is no state left to compare; reaching the end without a crash is the result.
    complete(FeedbackError{"com.veilbrook.feedback", 503, "Server returned HTTP 503."});
    SUCCEED();
}

TEST_F(FeedbackViewTest, EmailInsteadWorksWithAnEmptyMessage) {
    QTest::mouseClick(&child<QPushButton>("emailInsteadButton"), Qt::LeftButton);
    ASSERT_EQ(platform_.openedURLs.size(), 1u);
    const std::string diagnosticsBlock = "---\nApp: Veilbrook " + FeedbackDiagnostics::current().appVersion;
    // With neither a message nor an address, the body starts directly with the separator and not
    // with empty lines.
    EXPECT_EQ(mailBody(platform_.openedURLs[0]).rfind(diagnosticsBlock, 0), 0u);
    EXPECT_EQ(child<QPushButton>("emailInsteadButton").toolTip().toStdString(),
              "Open your default email client addressed to " + std::string(FeedbackClient::supportEmail()));
    // Handing over to the mail program leaves the form open.
    EXPECT_TRUE(view_->isVisible());
}

}  // namespace
}  // namespace veilbrook
