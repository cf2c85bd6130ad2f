#pragma once

// Shared set-up of the pane tests: one QApplication for the process, a scripted platform,
// a workbench loaded with a generated demo dump, and screenshots for review.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/WorkbenchViewModel.h"
#include "Engines/DemoDumpGenerator.h"
#include "ScratchDirectory.h"
#include "ScriptedPlatformServices.h"
#include "WaitUntil.h"

namespace veilbrook::testing {

// Created once, whichever test file needs it first; other suites may have made it already.
inline void ensureApplication() {
    if (QCoreApplication::instance() == nullptr) {
        qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
        static int argc = 1;
        static char name[] = "veilbrook_views_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

// A workbench with the demo dump loaded, its demo folder in a private temporary directory.
class LoadedWorkbench {
public:
    explicit LoadedWorkbench(DemoDumpGenerator::DemoKind kind = DemoDumpGenerator::DemoKind::postgresEcommerce) {
        ensureApplication();
        folder_.becomeTemporaryFolder();
        viewModel_ = std::make_unique<WorkbenchViewModel>(platform_, std::chrono::milliseconds(60000));
        viewModel_->loadDemo(kind);
        loaded_ = waitUntil([this] { return !viewModel_->isInspecting() && viewModel_->inspection().has_value(); });
    }

    bool loaded() const { return loaded_; }
    WorkbenchViewModel& viewModel() { return *viewModel_; }
    ScriptedPlatformServices& platform() { return platform_; }
    // The test's own folder, where the demo and the outputs are written.
    const std::filesystem::path& folder() const { return folder_.path(); }

    std::int64_t tableIndex(const std::string& suffix) const {
        const auto& tables = viewModel_->tables();
        for (std::size_t i = 0; i < tables.size(); ++i) {
            if (tables[i].name == suffix || tables[i].name.ends_with("." + suffix)) {
                return static_cast<std::int64_t>(i);
            }
        }
        return -1;
    }
    std::int64_t columnIndex(std::int64_t table, const std::string& name) const {
        const auto& columns = viewModel_->tables()[static_cast<std::size_t>(table)].columns;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].columnName == name) {
                return static_cast<std::int64_t>(i);
            }
        }
        return -1;
    }
    const ColumnRule& rule(std::int64_t table, std::int64_t column) const {
        return viewModel_->tables()[static_cast<std::size_t>(table)].columns[static_cast<std::size_t>(column)];
    }

    // Runs Scrub & Export into the temporary folder and waits for the audit.
    bool scrub() {
        platform_.savePanelAnswers.push_back(folder_.file("scrubbed_output.sql"));
        const auto before = viewModel_->lastAudit();
        viewModel_->startScrubAndExport();
        const bool finished = waitUntil([&] { return !viewModel_->isScrubbing() && viewModel_->lastAudit() != before; },
                                        std::chrono::milliseconds(60000));
        // The views lay out what the run changed before anything is read off them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return finished;
    }

private:
    ScratchDirectory folder_;
    ScriptedPlatformServices platform_;
    std::unique_ptr<WorkbenchViewModel> viewModel_;
    bool loaded_ = false;
};

// Saves a picture of the widget when VEILBROOK_SCREENSHOT_DIR names a folder.
inline void saveScreenshot(QWidget& widget, const QString& name) {
    const QByteArray folder = qgetenv("VEILBROOK_SCREENSHOT_DIR");
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(QString::fromLocal8Bit(folder));
    widget.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name + QStringLiteral(".png")));
}

template <typename T>
T* child(QWidget& root, const char* objectName) {
    return root.findChild<T*>(QString::fromLatin1(objectName));
}

}  // namespace veilbrook::testing
