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
#include "Feedback/FeedbackSubmission.h"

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
    using SubmitFunction = FeedbackSubmission::SubmitFunction;

    FeedbackView(PlatformServices& platform, SubmitFunction submit, QWidget* parent = nullptr);
    // Sends through `client` and the process-wide `session`, which must outlive any upload.
    FeedbackView(PlatformServices& platform, const FeedbackClient& client, QNetworkAccessManager& session,
                 QWidget* parent = nullptr);

    const FeedbackSubmission& submission() const { return submission_; }
    bool isSubmitting() const { return submission_.isSubmitting(); }
    bool didSucceed() const { return submission_.didSucceed(); }
    std::optional<QString> errorMessage() const;
    const FeedbackDiagnostics& diagnostics() const { return submission_.diagnostics(); }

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
    std::string message() const;
    void refresh();

    PlatformServices& platform_;
    FeedbackSubmission submission_;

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
