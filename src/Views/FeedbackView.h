#pragma once

// The feedback sheet: topic, message, optional reply address and system information, sent to
// the feedback endpoint or opened as an e-mail in the default mail client. Each opening gets a
// new form; closing it (Cancel, Done or Escape) ends in QDialog::finished. A send in flight is
// never cancelled: its result only reaches the form if the form still exists.

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

#include "Feedback/FeedbackClient.h"
#include "Feedback/FeedbackDiagnostics.h"
#include "Feedback/FeedbackPayload.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QPlainTextEdit;
class QPushButton;

namespace veilbrook {

class ActivitySpinner;
class PlatformServices;

class FeedbackView : public QDialog {
    Q_OBJECT

public:
    // Starts the upload and returns at once; the completion may run on any thread.
    using SubmitFunction = std::function<void(const FeedbackPayload&, FeedbackClient::Completion)>;

    FeedbackView(PlatformServices& platform, SubmitFunction submit, QWidget* parent = nullptr);
    // Sends through `client` and the process-wide `session`, which must outlive any upload.
    FeedbackView(PlatformServices& platform, const FeedbackClient& client, QNetworkAccessManager& session,
                 QWidget* parent = nullptr);

    bool isSubmitting() const { return isSubmitting_; }
    bool didSucceed() const { return didSucceed_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const FeedbackDiagnostics& diagnostics() const { return diagnostics_; }

    // The trimmed message is long enough and no send is in flight or done.
    bool canSubmit() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void submitFeedback();
    void openMailClient();

private:
    void buildLayout();
    QLayout* makeHeader();
    QWidget* makeSuccessBanner();
    QWidget* makeErrorBanner();
    QLayout* makeForm();
    QLayout* makeActionRow();

    FeedbackCategory category() const;
    bool messageIsLongEnough() const;
    void finishSubmission(const std::optional<FeedbackError>& error);
    void refresh();

    PlatformServices& platform_;
    SubmitFunction submit_;
    const FeedbackDiagnostics diagnostics_;

    bool isSubmitting_ = false;
    bool didSucceed_ = false;
    std::optional<QString> errorMessage_;

    // Owned by the dialog through Qt's parent tree.
    QWidget* successBanner_ = nullptr;
    QWidget* errorBanner_ = nullptr;
    QLabel* errorText_ = nullptr;
    QComboBox* categoryPicker_ = nullptr;
    QLabel* messageHint_ = nullptr;
    QPlainTextEdit* messageEditor_ = nullptr;
    QLineEdit* replyEmailField_ = nullptr;
    QCheckBox* systemInfoCheckBox_ = nullptr;
    QLabel* systemInfoLabel_ = nullptr;
    QLabel* systemInfoSummary_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    ActivitySpinner* sendSpinner_ = nullptr;
};

}  // namespace veilbrook
