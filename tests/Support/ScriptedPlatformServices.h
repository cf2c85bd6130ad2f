#pragma once

// A PlatformServices whose panels answer from a script and whose other services only record
// what they were asked, so the view model runs without a desktop.

#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/PlatformServices.h"

namespace veilbrook::testing {

class ScriptedPlatformServices final : public PlatformServices {
public:
    // Answers of the coming panels, in order; an empty script answers "cancelled".
    std::deque<std::optional<std::filesystem::path>> openPanelAnswers;
    std::deque<std::optional<std::filesystem::path>> savePanelAnswers;
    // Files whose security-scoped access cannot be started.
    std::set<std::filesystem::path> inaccessibleFiles;

    std::vector<OpenPanelRequest> openPanelRequests;
    std::vector<SavePanelRequest> savePanelRequests;
    std::vector<std::string> pasteboardWrites;
    std::vector<std::filesystem::path> revealedFiles;
    std::vector<std::string> openedURLs;
    // "start <path>" and "stop <path>", in call order.
    std::vector<std::string> securityScopeCalls;

    std::optional<std::filesystem::path> runOpenPanel(const OpenPanelRequest& request) override {
        openPanelRequests.push_back(request);
        return next(openPanelAnswers);
    }

    std::optional<std::filesystem::path> runSavePanel(const SavePanelRequest& request) override {
        savePanelRequests.push_back(request);
        return next(savePanelAnswers);
    }

    void copyToPasteboard(const std::string& text) override { pasteboardWrites.push_back(text); }

    void revealInFileViewer(const std::filesystem::path& file) override { revealedFiles.push_back(file); }

    bool openURL(const std::string& url) override {
        openedURLs.push_back(url);
        return true;
    }

    bool startAccessingSecurityScopedResource(const std::filesystem::path& file) override {
        securityScopeCalls.push_back("start " + file.string());
        return !inaccessibleFiles.contains(file);
    }

    void stopAccessingSecurityScopedResource(const std::filesystem::path& file) override {
        securityScopeCalls.push_back("stop " + file.string());
    }

private:
    static std::optional<std::filesystem::path> next(std::deque<std::optional<std::filesystem::path>>& answers) {
        if (answers.empty()) return std::nullopt;
        std::optional<std::filesystem::path> answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};

}  // namespace veilbrook::testing
