#pragma once

// The desktop's services for the workbench: the desktop's file dialogs (Qt's where it has none)
// with labelled filters per kind of file as the open and save panels, the clipboard, the file
// manager and the default URL handler. Security-scoped access does not exist on this platform
// and always succeeds.

#include <QPointer>
#include <QWidget>

#include "App/PlatformServices.h"

namespace veilbrook {

class QtPlatformServices final : public PlatformServices {
public:
    // Panels run modally, centred over `dialogParent` when it is set.
    explicit QtPlatformServices(QWidget* dialogParent = nullptr);

    void setDialogParent(QWidget* dialogParent);

    std::optional<std::filesystem::path> runOpenPanel(const OpenPanelRequest& request) override;
    std::optional<std::filesystem::path> runSavePanel(const SavePanelRequest& request) override;
    void copyToPasteboard(const std::string& text) override;
    void revealInFileViewer(const std::filesystem::path& file) override;
    bool openURL(const std::string& url) override;
    bool startAccessingSecurityScopedResource(const std::filesystem::path& file) override;
    void stopAccessingSecurityScopedResource(const std::filesystem::path& file) override;

private:
    QPointer<QWidget> dialogParent_;
};

}  // namespace veilbrook
