#pragma once

// The desktop services the workbench asks of the platform: modal open and save panels, the
// clipboard, the file manager, opening a URL and security-scoped file access. The view model
// only talks to this interface, so tests substitute a scripted implementation.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veilbrook {

class PlatformServices {
public:
    struct OpenPanelRequest {
        std::string title;
        std::string message;                            // empty: none shown
        std::vector<std::string> allowedExtensions;     // lowercase, without dot; empty: any file
        bool allowsMultipleSelection = false;
    };

    struct SavePanelRequest {
        std::string title;
        std::string message;                            // empty: none shown
        std::string suggestedFileName;
        std::optional<std::filesystem::path> startingFolder;
        std::vector<std::string> allowedExtensions;     // lowercase, without dot; empty: any name
    };

    virtual ~PlatformServices() = default;

    // Runs the panel modally; nothing when the user cancels or no file was chosen.
    virtual std::optional<std::filesystem::path> runOpenPanel(const OpenPanelRequest& request) = 0;
    virtual std::optional<std::filesystem::path> runSavePanel(const SavePanelRequest& request) = 0;

    // Replaces the clipboard's content with plain text.
    virtual void copyToPasteboard(const std::string& text) = 0;
    // Opens the file manager on the file's folder with the file selected (or the folder itself).
    virtual void revealInFileViewer(const std::filesystem::path& file) = 0;
    // Opens a URL (https, mailto) in the user's default application; false when none took it.
    virtual bool openURL(const std::string& url) = 0;

    // Security-scoped access to a user-chosen file; a no-op on platforms without sandboxing.
    virtual bool startAccessingSecurityScopedResource(const std::filesystem::path& file) = 0;
    virtual void stopAccessingSecurityScopedResource(const std::filesystem::path& file) = 0;
};

}  // namespace veilbrook
