#pragma once

// Shared set-up of the view model tests: a scratch folder, small input files, a view model on a
// scripted platform, and waiting on the event loop for its asynchronous outcomes.

#include <QObject>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "App/WorkbenchViewModel.h"
#include "FileContents.h"
#include "ScratchDirectory.h"
#include "ScriptedPlatformServices.h"
#include "WaitUntil.h"

namespace veilbrook::testing {

// "id,email,note" with `rows` rows: user<i>@example.com and a clean note.
inline std::string usersCSV(int rows) {
    std::string text = "id,email,note\n";
    for (int i = 1; i <= rows; ++i) {
        text += std::to_string(i) + ",user" + std::to_string(i) + "@example.com,hello\n";
    }
    return text;
}

// A PostgreSQL dump with the tables a, b and c, each with the columns id, email and note.
inline std::string threeTableDump() {
    std::string text = "--\n-- PostgreSQL database dump\n--\n\n";
    for (const char* table : {"a", "b", "c"}) {
        text += std::string("COPY public.") + table + " (id, email, note) FROM stdin;\n";
        text += "1\tann@example.com\thello\n2\tbob@example.com\tworld\n\\.\n\n";
    }
    return text;
}

// Every non-empty text `toastMessage` took, in order.
class ToastRecorder {
public:
    explicit ToastRecorder(WorkbenchViewModel& viewModel) {
        QObject::connect(&viewModel, &WorkbenchViewModel::toastMessageChanged, &context_, [this, &viewModel] {
            if (viewModel.toastMessage()) texts.push_back(*viewModel.toastMessage());
        });
    }
    std::vector<std::string> texts;

private:
    QObject context_;
};

class WorkbenchTest : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds waitLimit{20000};

    void SetUp() override {
        viewModel = std::make_unique<WorkbenchViewModel>(platform);
    }

    void TearDown() override {
        // A run still under way would keep the coordinator, and so the teardown, waiting.
        if (viewModel) viewModel->cancelScrub();
        viewModel.reset();
    }

    const std::filesystem::path& scratch() const { return scratch_.path(); }

    std::filesystem::path makeFile(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = scratch() / name;
        writeFile(path, bytes);
        return path;
    }

    static bool waitFor(const std::function<bool()>& condition) { return waitUntil(condition, waitLimit); }

    // Opens `path` and waits until its inspection has been handled.
    void openAndWait(const std::filesystem::path& path) {
        viewModel->openFile(path);
        ASSERT_TRUE(waitFor([this] { return !viewModel->isInspecting(); })) << path;
    }

    ScriptedPlatformServices platform;
    std::unique_ptr<WorkbenchViewModel> viewModel;

private:
    ScratchDirectory scratch_;
};

}  // namespace veilbrook::testing
