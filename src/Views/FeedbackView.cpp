/*
 * Lets the user write a message and either send it through the submission object or hand it to the
 * mail client. The form widgets hold the input, and the submission object holds the sending state
 * and the error. Typing, toggling the checkbox and each change the submission reports all lead to
 * refresh(), which derives visibility, enabled state and button texts from those two sources. The
 * layout must be complete before the first refresh(), because that uses the widget pointers
 * without checking them. Sending and mailing read the fields at the moment of the click.
 */
#include "Views/FeedbackView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>
#include <string>
#include <utility>

#include "App/PlatformServices.h"
#include "Views/ActivitySpinner.h"
#include "Views/Controls.h"
#include "Views/Divider.h"
#include "Views/RoundedPanel.h"
#include "Views/Style.h"
#include "Views/SymbolView.h"
#include "Views/TextConversion.h"

namespace veilbrook {

namespace {

using Style::ColorRole;
using Style::TextStyle;

// Text colours by role; a QLabel draws with WindowText.
void setForeground(QWidget& widget, ColorRole role) {
    // Works on a copy of the widget's palette and sets it back, so the other colour roles stay as
    // they were. The colour is looked up once, at the time of the call.
    QPalette palette = widget.palette();
    const QColor colour = Style::color(palette, role);
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget.setPalette(palette);
}

QLabel* textLabel(QWidget& parent, const QString& text, const QFont& font, ColorRole role = ColorRole::primary) {
    auto* label = new QLabel(text, &parent);
    label->setFont(font);
    // A label otherwise guesses whether its text is rich text. Plain text makes an error message
    // containing something like <b> appear letter by letter and not as formatting.
    label->setTextFormat(Qt::PlainText);
    if (role != ColorRole::primary) setForeground(*label, role);
    return label;
}

// The banners: a tint at 12% inside a rounded rectangle, stroked inside with the tint at 30%.
RoundedPanel* banner(QWidget& parent, const char* objectName, ColorRole tint) {
    auto* panel = new RoundedPanel(Style::Tint{tint, 0.12}, 8, &parent);
    panel->setObjectName(QString::fromLatin1(objectName));
    panel->setBorder(Style::Tint{tint, 0.30}, 0.75);
    return panel;
}

}  // namespace

// The diagnostics are gathered once, when the dialog is created. The title must be set before
// buildLayout(), because the header copies it into its heading, and refresh() comes last to bring
// the finished widgets into their starting state.
FeedbackView::FeedbackView(PlatformServices& platform, SubmitFunction submit, QWidget* parent)
    : QDialog(parent), platform_(platform), submission_(std::move(submit), FeedbackDiagnostics::current()) {
    connect(&submission_, &FeedbackSubmission::changed, this, &FeedbackView::refresh);
    setWindowModality(Qt::WindowModal);
    // The heading doubles as the title, for desktops that show a sheet as a window of its own.
    setWindowTitle(QStringLiteral("Send Feedback / Report Bug"));
    buildLayout();
    refresh();
}

// Wraps the client in a submit function and delegates to the other constructor. The client is
// copied into the lambda, so the caller's object may go away; the session is held by reference and
// must outlive every submission from this dialog.
FeedbackView::FeedbackView(PlatformServices& platform, const FeedbackClient& client, QNetworkAccessManager& session,
                           QWidget* parent)
    : FeedbackView(
          platform,
          [client, &session](const FeedbackPayload& payload, FeedbackClient::Completion completion) {
              client.submit(payload, session, std::move(completion));
          },
          parent) {}

void FeedbackView::buildLayout() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    layout->addLayout(makeHeader());
    // Both banners take their place in the layout from the start. A hidden widget takes up no
    // room, so refresh() only has to switch their visibility.
    successBanner_ = makeSuccessBanner();
    layout->addWidget(successBanner_);
    errorBanner_ = makeErrorBanner();
    layout->addWidget(errorBanner_);
    layout->addLayout(makeForm());
    layout->addWidget(new Divider(1.0, this));
    layout->addLayout(makeActionRow());
    // Only the width is fixed. Wrapped texts get a known width to break at, and the height stays
    // free for adjustSize() in refresh().
    setFixedWidth(480);
}

QLayout* FeedbackView::makeHeader() {
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new SymbolView("bubble.left.and.exclamationmark.bubble.right", Style::font(TextStyle::title2),
                                     Style::Tint{ColorRole::accent}, this),
                      0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    // Reuses the window title, so heading and title cannot drift apart.
    titles->addWidget(textLabel(*this, windowTitle(), Style::font(TextStyle::headline)));
    QLabel* note = textLabel(*this,
                             QStringLiteral("Zero dump, schema, or PII data is ever attached. Sent directly to the "
                                            "Veilbrook team."),
                             Style::font(TextStyle::caption), ColorRole::secondary);
    note->setWordWrap(true);
    titles->addWidget(note);
    header->addLayout(titles, 1);
    return header;
}

QWidget* FeedbackView::makeSuccessBanner() {
    RoundedPanel* panel = banner(*this, "successBanner", ColorRole::green);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    row->addWidget(new SymbolView("checkmark.circle.fill", Style::font(TextStyle::title3),
                                  Style::Tint{ColorRole::green}, panel),
                   0, Qt::AlignVCenter);
    row->addWidget(textLabel(*panel, QStringLiteral("Thank you \u2014 feedback received!"),
                             Style::font(TextStyle::callout, QFont::DemiBold)),
                   0, Qt::AlignVCenter);
    row->addStretch(1);
    return panel;
}

QWidget* FeedbackView::makeErrorBanner() {
    RoundedPanel* panel = banner(*this, "errorBanner", ColorRole::orange);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    const QFont caption = Style::font(TextStyle::caption);
    row->addWidget(new SymbolView("exclamationmark.triangle.fill", caption, Style::Tint{ColorRole::orange}, panel), 0,
                   Qt::AlignTop);
    // Starts empty; refresh() fills it from the submission's error. Wrapping and the stretch
    // factor let a long message grow downwards beside the symbol without widening the dialog.
    errorText_ = textLabel(*panel, QString(), caption);
    errorText_->setObjectName(QStringLiteral("errorText"));
    errorText_->setWordWrap(true);
    row->addWidget(errorText_, 1, Qt::AlignTop);
    column->addLayout(row);

    const QString support = toQString(FeedbackClient::supportEmail());
    auto* mailButton = new QPushButton(QStringLiteral("Open Email Client (") + support + QStringLiteral(")"), panel);
    mailButton->setObjectName(QStringLiteral("bannerEmailButton"));
    styleButton(mailButton, ButtonStyle::bordered, ControlSize::small, "envelope.fill");
    mailButton->setToolTip(QStringLiteral("Compose an email to ") + support +
                           QStringLiteral(" with your message and diagnostics prefilled"));
    // The same slot serves the "Email Instead" button, so both carry over whatever is in the form
    // at that moment.
    connect(mailButton, &QPushButton::clicked, this, &FeedbackView::openMailClient);
    column->addWidget(mailButton, 0, Qt::AlignLeft);
    return panel;
}

QLayout* FeedbackView::makeForm() {
    auto* form = new QVBoxLayout;
    form->setSpacing(12);
    const QFont labelFont = Style::font(TextStyle::callout, QFont::Medium);

    auto* topic = new QVBoxLayout;
    topic->setSpacing(5);
    topic->addWidget(textLabel(*this, QStringLiteral("Category"), labelFont));
    categoryPicker_ = new QComboBox(this);
    categoryPicker_->setObjectName(QStringLiteral("categoryPicker"));
    categoryPicker_->setAccessibleName(QStringLiteral("Category"));
    // Each entry carries its enum value as item data, which category() reads back. Changing the
    // shown text or the order of the entries therefore does not change what is sent.
    for (const FeedbackCategory category : allCases<FeedbackCategory>) {
        categoryPicker_->addItem(toQString(rawValue(category)), static_cast<int>(category));
    }
    categoryPicker_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    topic->addWidget(categoryPicker_);
    form->addLayout(topic);

    auto* message = new QVBoxLayout;
    message->setSpacing(5);
    auto* messageTitle = new QHBoxLayout;
    messageTitle->addWidget(textLabel(*this, QStringLiteral("Message"), labelFont), 0, Qt::AlignVCenter);
    messageTitle->addStretch(1);
    // The number comes from the client's constant, so the hint follows if the minimum changes.
    // refresh() hides the hint once the message is long enough.
    messageHint_ = textLabel(*this, QStringLiteral("Min %1 characters").arg(FeedbackClient::minimumMessageLength),
                             Style::font(TextStyle::caption), ColorRole::secondary);
    messageHint_->setObjectName(QStringLiteral("messageHint"));
    messageTitle->addWidget(messageHint_, 0, Qt::AlignVCenter);
    message->addLayout(messageTitle);

    // The editor sits on the text background, inside a rounded frame with a faint stroke.
    auto* editorFrame = new RoundedPanel(Style::Tint{ColorRole::textBackground}, 6, this);
    editorFrame->setBorder(Style::Tint{ColorRole::primary, 0.16}, 1);
    // The limits sit on the frame, not on the editor, so the editor fills whatever height between
    // 124 and 160 the layout grants, and a longer message scrolls.
    editorFrame->setMinimumHeight(124);
    editorFrame->setMaximumHeight(160);
    auto* editorLayout = new QVBoxLayout(editorFrame);
    editorLayout->setContentsMargins(6, 6, 6, 6);
    messageEditor_ = new QPlainTextEdit(editorFrame);
    messageEditor_->setObjectName(QStringLiteral("messageEditor"));
    messageEditor_->setAccessibleName(QStringLiteral("Message"));
    messageEditor_->setFont(Style::font(TextStyle::body));
    // The editor gives up its own frame and background, so the rounded panel behind it shows
    // through; its square corners would otherwise cover the rounded ones.
    messageEditor_->setFrameShape(QFrame::NoFrame);
    messageEditor_->viewport()->setAutoFillBackground(false);
    // Tab moves on to the next field, which keeps the form usable by keyboard; the price is that a
    // tab cannot be typed into the message.
    messageEditor_->setTabChangesFocus(true);
    messageEditor_->setPlaceholderText(QStringLiteral(
        "Describe the bug, feature idea, or SQL/dump format you'd like Veilbrook to support\u2026"));
    QPalette editorPalette = messageEditor_->palette();
    editorPalette.setColor(QPalette::PlaceholderText, Style::color(editorPalette, ColorRole::tertiary));
    messageEditor_->setPalette(editorPalette);
    // Every edit runs refresh(), because both the hint and the send button depend on the length of
    // the message.
    connect(messageEditor_, &QPlainTextEdit::textChanged, this, &FeedbackView::refresh);
    editorLayout->addWidget(messageEditor_);
    message->addWidget(editorFrame);
    form->addLayout(message);

    auto* reply = new QVBoxLayout;
    reply->setSpacing(5);
    reply->addWidget(textLabel(*this, QStringLiteral("Reply Email (Optional)"), labelFont));
    replyEmailField_ = new QLineEdit(this);
    replyEmailField_->setObjectName(QStringLiteral("replyEmailField"));
    replyEmailField_->setAccessibleName(QStringLiteral("Reply Email (Optional)"));
    replyEmailField_->setPlaceholderText(QStringLiteral("you@company.com"));
    reply->addWidget(replyEmailField_);
    form->addLayout(reply);

    auto* systemInfo = new QVBoxLayout;
    systemInfo->setSpacing(4);
    // The checkbox's label wraps, and clicking it toggles the box as a checkbox label does.
    auto* checkRow = new QHBoxLayout;
    checkRow->setSpacing(6);
    const QString systemInfoText = QStringLiteral("Include anonymized system info (App version, ") +
                                   toQString(FeedbackDiagnostics::runningSystemName()) +
                                   QStringLiteral(" version, CPU arch \u2014 zero dump data)");
    systemInfoCheckBox_ = new QCheckBox(this);
    systemInfoCheckBox_->setObjectName(QStringLiteral("systemInfoCheckBox"));
    systemInfoCheckBox_->setAccessibleName(systemInfoText);
    // Set before the signal is connected. The other way round, toggled() would run refresh() while
    // the summary line and the action buttons do not exist yet.
    systemInfoCheckBox_->setChecked(true);
    connect(systemInfoCheckBox_, &QCheckBox::toggled, this, &FeedbackView::refresh);
    checkRow->addWidget(systemInfoCheckBox_, 0, Qt::AlignTop);
    systemInfoLabel_ = textLabel(*this, systemInfoText, Style::font(TextStyle::callout));
    systemInfoLabel_->setObjectName(QStringLiteral("systemInfoLabel"));
    systemInfoLabel_->setWordWrap(true);
    // A plain label has no click signal, so its mouse events are routed through eventFilter() of
    // this dialog.
    systemInfoLabel_->installEventFilter(this);
    checkRow->addWidget(systemInfoLabel_, 1);
    systemInfo->addLayout(checkRow);
    systemInfoSummary_ = textLabel(*this, toQString(diagnostics().summaryLine()),
                                   Style::monospacedFont(TextStyle::caption), ColorRole::secondary);
    systemInfoSummary_->setObjectName(QStringLiteral("systemInfoSummary"));
    // Indents the summary to line up with the label text above it: the box has no text of its own,
    // so a hint 20 wide plus the spacing of 6 gives 26.
    systemInfoSummary_->setContentsMargins(systemInfoCheckBox_->sizeHint().width() + checkRow->spacing(), 0, 0, 0);
    systemInfo->addWidget(systemInfoSummary_);
    form->addLayout(systemInfo);
    return form;
}

QLayout* FeedbackView::makeActionRow() {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);

    // Link style: no bezel, the link colour.
    auto* emailInstead = new QPushButton(QStringLiteral("Email Instead"), this);
    emailInstead->setObjectName(QStringLiteral("emailInsteadButton"));
    emailInstead->setFlat(true);
    emailInstead->setCursor(Qt::PointingHandCursor);
    // The link colour has to be in the palette before styleButton() runs, since that reads the
    // button text colour to paint the envelope.
    QPalette linkPalette = emailInstead->palette();
    linkPalette.setColor(QPalette::ButtonText, linkPalette.color(QPalette::Link));
    emailInstead->setPalette(linkPalette);
    styleButton(emailInstead, ButtonStyle::bordered, ControlSize::small, "envelope.fill");
    emailInstead->setToolTip(QStringLiteral("Open your default email client addressed to ") +
                             toQString(FeedbackClient::supportEmail()));
    connect(emailInstead, &QPushButton::clicked, this, &FeedbackView::openMailClient);
    row->addWidget(emailInstead, 0, Qt::AlignVCenter);
    row->addStretch(1);

    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    styleButton(cancelButton_, ButtonStyle::bordered, ControlSize::regular);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancelButton_, 0, Qt::AlignVCenter);

    // The default action: Return presses it wherever the focus is, and only while it is enabled.
    sendButton_ = new QPushButton(QStringLiteral("Send Feedback"), this);
    sendButton_->setObjectName(QStringLiteral("sendButton"));
    styleButton(sendButton_, ButtonStyle::borderedProminent, ControlSize::regular, "paperplane.fill");
    // styleButton() turns off the automatic default on each button it dresses, so focusing Cancel
    // or a mail button does not make it the default in place of this one.
    sendButton_->setDefault(true);
    // Must exist before the first refresh(), which asks the spinner whether it is running even
    // when nothing has been sent.
    sendSpinner_ = new ActivitySpinner(*sendButton_);
    connect(sendButton_, &QPushButton::clicked, this, &FeedbackView::submitFeedback);
    row->addWidget(sendButton_, 0, Qt::AlignVCenter);
    return row;
}

// Turns a left click on the label into a click on the checkbox. click() emits toggled() as a real
// click would, so refresh() follows by itself. The event is consumed only in that case; other
// buttons, other objects and a disabled checkbox go on to the base class.
bool FeedbackView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == systemInfoLabel_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && systemInfoCheckBox_->isEnabled()) {
        systemInfoCheckBox_->click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The picker selects its first entry as soon as it is filled and cannot be edited to hold anything
// else, so there is a valid value to cast back.
FeedbackCategory FeedbackView::category() const {
    return static_cast<FeedbackCategory>(categoryPicker_->currentData().toInt());
}

// Returns the text as UTF-8 with plain newlines between the lines. It is read afresh from the
// editor on each call, so there is no second copy to keep in step.
std::string FeedbackView::message() const { return messageEditor_->toPlainText().toStdString(); }

// Keeps "no error" apart from an error with empty text: the banner's visibility depends on whether
// a value is present, not on its length.
std::optional<QString> FeedbackView::errorMessage() const {
    const std::optional<std::string>& text = submission_.errorMessage();
    return text ? std::optional<QString>(QString::fromStdString(*text)) : std::nullopt;
}

bool FeedbackView::canSubmit() const { return submission_.canSubmit(message()); }

// Passes the current values on and changes no widget itself; the visible progress comes back
// through the submission's changed signal and refresh().
void FeedbackView::submitFeedback() {
    submission_.submit(category(), message(), replyEmailField_->text().toStdString(), systemInfoCheckBox_->isChecked());
}

void FeedbackView::openMailClient() {
    const std::optional<std::string> url =
        FeedbackClient::mailtoURL(category(), message(), replyEmailField_->text().toStdString(),
                                  systemInfoCheckBox_->isChecked(), diagnostics());
    // Without a URL nothing is opened, and the form stays as it is.
    if (url) platform_.openURL(*url);
}

// Sets the whole visible state anew from the submission and the form, whichever signal called it,
// so the order of the signals does not matter. It never alters the message or the checkbox, whose
// signals lead here, and so cannot trigger itself.
void FeedbackView::refresh() {
    const bool locked = submission_.isLocked();
    const bool didSucceed = submission_.didSucceed();
    const std::optional<QString> error = errorMessage();
    categoryPicker_->setEnabled(!locked);
    messageEditor_->setEnabled(!locked);
    replyEmailField_->setEnabled(!locked);
    systemInfoCheckBox_->setEnabled(!locked);
    systemInfoLabel_->setEnabled(!locked);

    // False during the call from the constructor, so the dialog is not resized before it is first
    // shown.
    const bool shown = isVisible();
    // After a success this banner appears, the send button disappears and Cancel reads "Done";
    // that button still closes the dialog through reject().
    successBanner_->setVisible(didSucceed);
    errorBanner_->setVisible(error.has_value());
    errorText_->setText(error.value_or(QString()));
    messageHint_->setVisible(!FeedbackSubmission::messageIsLongEnough(message()));
    systemInfoSummary_->setVisible(systemInfoCheckBox_->isChecked());

    cancelButton_->setText(didSucceed ? QStringLiteral("Done") : QStringLiteral("Cancel"));
    sendButton_->setVisible(!didSucceed);
    // Since Return triggers the default button only while it is enabled, this line also decides
    // whether the key can send.
    sendButton_->setEnabled(canSubmit());
    // The spinner's own state tells when sending has just ended. The text and the icon are then
    // put back once, after the spinner has stopped; while nothing is being sent, a keystroke
    // leaves them alone.
    if (submission_.isSubmitting()) {
        sendButton_->setText(QStringLiteral("Sending\u2026"));
        sendSpinner_->start();
    } else if (sendSpinner_->isRunning()) {
        sendSpinner_->stop();
        sendButton_->setText(QStringLiteral("Send Feedback"));
        styleButton(sendButton_, ButtonStyle::borderedProminent, ControlSize::regular, "paperplane.fill");
    }
    // The sheet's height follows its content.
    if (shown) adjustSize();
}

}  // namespace veilbrook
