// Recipe export, import and application, all on the main thread.

#include <QByteArray>
#include <QFile>

#include <utility>

#include "App/WorkbenchViewModel.h"
#include "Engines/RuleOperations.h"

namespace veilbrook {

namespace {

// Hands over the path's native bytes, which requires a platform where native() is a narrow string.
QString qtPath(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

// The whole file, or the reason it could not be read.
struct FileContents {
    // Empty only on failure, when error holds the reason. A file of zero length gives a present
    // but empty string.
    std::optional<std::string> bytes;
    std::string error;
};

FileContents readWholeFile(const std::filesystem::path& path) {
    QFile file(qtPath(path));
    if (!file.open(QIODevice::ReadOnly)) return {std::nullopt, file.errorString().toStdString()};
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got and does not report failure itself, so the error state is
    // checked before the bytes count as the whole file.
    if (file.error() != QFileDevice::NoError) return {std::nullopt, file.errorString().toStdString()};
    return {bytes.toStdString(), {}};
}

}  // namespace

void WorkbenchViewModel::exportRecipe() {
    if (!inspection_) return;
    // A copy keeps the name and format from one dump even if inspection_ is replaced while the
    // panel is open.
    const DumpInspectionResult insp = *inspection_;

    PlatformServices::SavePanelRequest request;
    request.title = "Export Scrub Recipe";
    // Only the last extension is dropped: "shop.sql" suggests "shop.veilbrook.json",
    // "shop.sql.dump" suggests "shop.sql.veilbrook.json".
    request.suggestedFileName = insp.filePath.filename().stem().string() + ".veilbrook.json";
    request.allowedExtensions = {"json"};
    const std::optional<std::filesystem::path> chosen = platform_.runSavePanel(request);
    if (!chosen) return;

    try {
        ScrubRecipe::make(insp.format, salt_, tables_).writeToFile(*chosen);
    } catch (const std::exception& e) {
        setErrorBanner(std::string("Failed to export recipe: ") + e.what());
        return;
    }
    showToast("Exported recipe to " + chosen->filename().string());
}

void WorkbenchViewModel::importRecipe() {
    if (!inspection_) return;

    PlatformServices::OpenPanelRequest request;
    request.title = "Import Scrub Recipe (.veilbrook.json)";
    request.allowedExtensions = {"json"};
    request.allowsMultipleSelection = false;
    const std::optional<std::filesystem::path> chosen = platform_.runOpenPanel(request);
    if (!chosen) return;

    // The recipe is read and decoded whole before anything is applied, so a bad file changes
    // nothing.
    const FileContents contents = readWholeFile(*chosen);
    if (!contents.bytes) {
        // The error object is built only for its text and never thrown, so unreadable and
        // undecodable files are worded alike.
        setErrorBanner(VeilbrookError::invalidRecipe(contents.error).what());
        return;
    }
    std::optional<ScrubRecipe> recipe;
    try {
        recipe = ScrubRecipe::fromJSON(*contents.bytes);
    } catch (const std::exception& e) {
        setErrorBanner(VeilbrookError::invalidRecipe(e.what()).what());
        return;
    }
    applyRecipe(*recipe);
    showToast("Applied recipe from " + chosen->filename().string());
}

void WorkbenchViewModel::applyRecipe(const ScrubRecipe& recipe) {
    const RuleFieldSnapshot before(tables_);
    // Rules are written before the salt is set, so a slot on saltChanged already reads the new
    // rules.
    const RuleOperations::RecipeApplication application = RuleOperations::applyRecipe(tables_, recipe);
    // A recipe without a salt leaves the current salt and its custom flag alone.
    if (application.salt) {
        setSalt(*application.salt);
        setIsCustomSalt(true);
    }
    // With 3 columns written this emits tablesChanged 12 times, then at most one rulesEdited.
    notifyRuleFieldWrites(application.columnsWritten * 4, before);  // strategy, JSON paths, NULL handling, enabled
}

}  // namespace veilbrook
