/*
 * Turns a list of bare extensions into the name filters of a file dialog. The extensions are
 * sorted into a fixed table of file kinds by exact match, and those that match no kind get a
 * filter each. The per-kind filters come out in table order rather than the caller's order, and a
 * combined filter goes in front when there is more than one of them.
 */
#include "Views/FileDialogFilters.h"

#include <QString>

#include <algorithm>
#include <array>
#include <string_view>

namespace veilbrook {

namespace {

struct FileKind {
    const char* label;
    std::array<std::string_view, 3> extensions;  // empty entries unused
    bool isDump;
};

constexpr std::array fileKinds{
    FileKind{"PostgreSQL / MySQL dump", {"sql", "dump", ""}, true},
    FileKind{"SQLite database", {"sqlite", "sqlite3", "db"}, true},
    FileKind{"CSV / TSV", {"csv", "tsv", "txt"}, true},
    FileKind{"Scrub recipe", {"json", "", ""}, false},
};

QString pattern(const std::string& extension) { return QStringLiteral("*.") + QString::fromStdString(extension); }

QString filter(const QString& label, const QStringList& patterns) {
    return QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' ')));
}

// Compares exactly, so "SQL" does not match "sql" and ends up under "SQL files (*.SQL)". The
// result points into `fileKinds`, which lets callers compare kinds by address.
const FileKind* kindOf(const std::string& extension) {
    for (const FileKind& kind : fileKinds) {
        if (std::find(kind.extensions.begin(), kind.extensions.end(), extension) != kind.extensions.end()) return &kind;
    }
    return nullptr;
}

}  // namespace

QStringList fileDialogNameFilters(const std::vector<std::string>& extensions) {
    if (extensions.empty()) return {};
    QStringList all;
    for (const std::string& extension : extensions) all << pattern(extension);

    QStringList perKind;
    int dumpKinds = 0;
    bool onlyDumps = true;
    for (const FileKind& kind : fileKinds) {
        QStringList patterns;
        for (const std::string& extension : extensions) {
            if (kindOf(extension) == &kind) patterns << pattern(extension);
        }
        if (patterns.isEmpty()) continue;
        perKind << filter(QString::fromLatin1(kind.label), patterns);
        dumpKinds += kind.isDump ? 1 : 0;
        onlyDumps = onlyDumps && kind.isDump;
    }
    // Extensions of no known kind keep a filter of their own.
    for (const std::string& extension : extensions) {
        if (kindOf(extension) == nullptr) {
            perKind << filter(QString::fromStdString(extension).toUpper() + QStringLiteral(" files"), {pattern(extension)});
            onlyDumps = false;
        }
    }

    QStringList filters;
    // With a single filter the combined one would only repeat it. {"sql", "csv"} gives two dump
    // kinds and "Database dumps (*.sql *.csv)"; {"sql", "json"} clears `onlyDumps` and gives
    // "Supported files".
    if (perKind.size() > 1) {
        filters << filter(onlyDumps && dumpKinds > 1 ? QStringLiteral("Database dumps") : QStringLiteral("Supported files"), all);
    }
    filters << perKind << QStringLiteral("All files (*)");
    return filters;
}

}  // namespace veilbrook
