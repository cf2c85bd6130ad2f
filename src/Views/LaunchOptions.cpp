/*
 * Defines the command line once and uses that definition both to parse arguments into
 * LaunchOptions and to print the help text. Bad input becomes a LaunchOptionsError, so the caller
 * decides how to report it and whether to exit. A separate scan of the raw arguments detects the
 * screenshot mode without needing any Qt object.
 */
#include "Views/LaunchOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <cstring>
#include <string>

namespace veilbrook {

namespace {

const QString demoOptionName = QStringLiteral("demo");
const QString screenshotsOptionName = QStringLiteral("screenshots");
const QString helpOptionName = QStringLiteral("help");

// Built from the enum's cases, so the help text and the error for an unknown demo list the same
// names.
QString demoNames() {
    QStringList names;
    for (DemoDumpGenerator::DemoKind kind : allCases<DemoDumpGenerator::DemoKind>) {
        const std::string_view name = DemoDumpGenerator::rawValue(kind);
        names << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    }
    return names.join(QLatin1Char('|'));
}

void describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral("Veilbrook scrubs personal data out of database dumps."));
    // Qt's own help option would also offer "--help-all", which nothing here answers.
    parser.addOption(QCommandLineOption({QStringLiteral("h"), helpOptionName},
                                        QStringLiteral("Displays help on commandline options.")));
    parser.addOption(QCommandLineOption(demoOptionName, QStringLiteral("Load a built-in demo dump on launch (%1).")
                                                            .arg(demoNames()),
                                        QStringLiteral("name")));
    parser.addOption(QCommandLineOption(screenshotsOptionName,
                                        QStringLiteral("Run offscreen through the workbench's states and save a PNG "
                                                       "of each into the folder, then exit."),
                                        QStringLiteral("folder")));
}

}  // namespace

LaunchOptions parseLaunchOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    describe(parser);
    // parse() reports a failure by returning false, while process() would print the message and
    // end the program itself.
    if (!parser.parse(arguments)) throw LaunchOptionsError(parser.errorText().toStdString());
    if (!parser.positionalArguments().isEmpty()) {
        throw LaunchOptionsError("Unexpected argument: " + parser.positionalArguments().first().toStdString());
    }

    LaunchOptions options;
    // Help is only recorded here. The remaining options are still checked, so `--help` together
    // with an unknown demo name throws.
    options.helpRequested = parser.isSet(helpOptionName);
    if (parser.isSet(demoOptionName)) {
        const std::string name = parser.value(demoOptionName).toStdString();
        options.demo = DemoDumpGenerator::demoKindFromRawValue(name);
        if (!options.demo) {
            throw LaunchOptionsError("Unknown demo \"" + name + "\"; expected " + demoNames().toStdString() + ".");
        }
    }
    if (parser.isSet(screenshotsOptionName)) {
        const QString folder = parser.value(screenshotsOptionName);
        // `--screenshots=` counts as having a value for the parser, an empty one, so that case
        // needs its own check.
        if (folder.isEmpty()) throw LaunchOptionsError("--screenshots needs a folder.");
        options.screenshotDirectory = folder;
    }
    return options;
}

QString launchOptionsHelpText() {
    QCommandLineParser parser;
    describe(parser);
    return parser.helpText();
}

// Accepts both spellings of the option: the bare word, with the folder in the next argument, and
// the form with "=". The 14 characters compared include the "=", so `--screenshots=out` matches
// and `--screenshotsX` does not. The folder itself is left to parseLaunchOptions.
bool requestsScreenshots(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr) continue;
        if (std::strcmp(argument, "--screenshots") == 0 || std::strncmp(argument, "--screenshots=", 14) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace veilbrook
