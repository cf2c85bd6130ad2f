#pragma once

// The workbench's command line: `--demo postgresEcommerce|sqliteSaaS` loads a built-in demo on
// launch, `--screenshots DIR` runs the workbench offscreen through its states and writes a
// picture of each into DIR instead of starting normally.

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

#include "Engines/DemoDumpGenerator.h"

namespace veilbrook {

struct LaunchOptions {
    std::optional<DemoDumpGenerator::DemoKind> demo;
    std::optional<QString> screenshotDirectory;
    bool helpRequested = false;
};

class LaunchOptionsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `arguments` starts with the program name, as QCoreApplication::arguments() gives it. Throws
// LaunchOptionsError for an unknown option, a missing value or an unknown demo name.
LaunchOptions parseLaunchOptions(const QStringList& arguments);

QString launchOptionsHelpText();

// Whether the raw command line asks for screenshots; read before the application object exists,
// so that the offscreen platform can be chosen.
bool requestsScreenshots(int argc, const char* const* argv);

}  // namespace veilbrook
