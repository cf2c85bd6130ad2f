#include "Views/QtPlatformServices.h"

#include <QByteArray>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QStringList>
#include <QUrl>

#include "Views/FileDialogFilters.h"

namespace veilbrook {

namespace {

QString qtPath(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

std::filesystem::path stdPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

QString qtText(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The desktop's own dialog where the platform offers one; Qt's otherwise. Qt's dialog shows the
// panel's message below its controls; a desktop dialog cannot, so there it joins the title.
void configure(QFileDialog& dialog, const std::string& title, const std::string& message,
               const std::vector<std::string>& extensions) {
    const QStringList filters = fileDialogNameFilters(extensions);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    // Qt builds its own widgets, and so a layout, only when no desktop dialog is in use.
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (grid == nullptr && !message.empty()) {
        dialog.setWindowTitle(qtText(title) + QStringLiteral(" — ") + qtText(message));
        return;
    }
    dialog.setWindowTitle(qtText(title));
    if (grid == nullptr || message.empty()) return;
    auto* label = new QLabel(qtText(message), &dialog);
    label->setWordWrap(true);
    grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
}

std::optional<std::filesystem::path> firstChosenFile(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
    return stdPath(files.first());
}

}  // namespace

QtPlatformServices::QtPlatformServices(QWidget* dialogParent) : dialogParent_(dialogParent) {}

void QtPlatformServices::setDialogParent(QWidget* dialogParent) { dialogParent_ = dialogParent; }

std::optional<std::filesystem::path> QtPlatformServices::runOpenPanel(const OpenPanelRequest& request) {
    QFileDialog dialog(dialogParent_.data());
    configure(dialog, request.title, request.message, request.allowedExtensions);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Folders cannot be chosen; several files only when asked for, and the first one counts.
    dialog.setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    return firstChosenFile(dialog);
}

std::optional<std::filesystem::path> QtPlatformServices::runSavePanel(const SavePanelRequest& request) {
    QFileDialog dialog(dialogParent_.data());
    configure(dialog, request.title, request.message, request.allowedExtensions);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!request.allowedExtensions.empty()) dialog.setDefaultSuffix(qtText(request.allowedExtensions.front()));
    if (request.startingFolder) dialog.setDirectory(qtPath(*request.startingFolder));
    if (!request.suggestedFileName.empty()) dialog.selectFile(qtText(request.suggestedFileName));
    return firstChosenFile(dialog);
}

void QtPlatformServices::copyToPasteboard(const std::string& text) {
    // setText replaces whatever the clipboard held.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(qtText(text));
}

void QtPlatformServices::revealInFileViewer(const std::filesystem::path& file) {
    // The freedesktop file-manager interface opens the folder with the file selected; where no
    // file manager offers it, the folder is opened instead.
    QDBusInterface fileManager("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", QDBusConnection::sessionBus());
    if (fileManager.isValid()) {
        const QDBusMessage reply = fileManager.call(
            "ShowItems", QStringList{QUrl::fromLocalFile(qtPath(file)).toString()}, QString());
        if (reply.type() == QDBusMessage::ReplyMessage) return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(qtPath(file.parent_path())));
}

bool QtPlatformServices::openURL(const std::string& url) {
    return QDesktopServices::openUrl(QUrl(qtText(url)));
}

bool QtPlatformServices::startAccessingSecurityScopedResource(const std::filesystem::path&) { return true; }

void QtPlatformServices::stopAccessingSecurityScopedResource(const std::filesystem::path&) {}

}  // namespace veilbrook
