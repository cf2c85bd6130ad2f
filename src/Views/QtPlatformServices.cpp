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

namespace veilbrook {

namespace {

QString qtPath(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

std::filesystem::path stdPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

QString qtText(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// "*.sql *.dump …"; empty when any file may be chosen.
QString nameFilter(const std::vector<std::string>& extensions) {
    QStringList patterns;
    for (const std::string& extension : extensions) patterns << QStringLiteral("*.") + qtText(extension);
    return patterns.join(QLatin1Char(' '));
}

// Qt's own dialog (not the desktop's) so that the panel's message line can be shown with it.
void configure(QFileDialog& dialog, const std::string& title, const std::string& message,
               const std::vector<std::string>& extensions) {
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setWindowTitle(qtText(title));
    const QString filter = nameFilter(extensions);
    if (!filter.isEmpty()) dialog.setNameFilter(filter);
    if (message.empty()) return;
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (grid == nullptr) return;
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
