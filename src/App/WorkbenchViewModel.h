#pragma once

// The one object that holds the whole workbench state and carries out every user action. It
// lives on the main thread; inspection and scrubbing run on its coordinator, demo generation on
// a pool thread, and their results come back to the main thread as queued calls.
//
// Every observed property has a comparing setter that emits its change signal only when the
// value differs; `inspection` and `scrubProgress` emit on every write. A write of one field of
// one column rule inside `tables` emits `tablesChanged()` at once, without comparison.
//
// Views redraw from two finer signals instead, so that a bulk edit costs one redraw of what it
// touched: `tablesReplaced()` when the whole list is new, `rulesEdited()` naming the rules an
// edit wrote, once per single write and once at the end of a bulk action (a preset or recipe
// names only the rules it changed).

#include <QObject>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "App/PlatformServices.h"
#include "App/RuleEditSet.h"
#include "Engines/DemoDumpGenerator.h"
#include "Engines/VeilbrookCoordinator.h"
#include "Models/DumpModels.h"
#include "Models/ScrubRecipe.h"

namespace veilbrook {

class WorkbenchViewModel final : public QObject {
    Q_OBJECT

public:
    // The tabs of the bottom pane, in display order.
    enum class BottomTab { liveDiff, audit };

    static constexpr std::chrono::milliseconds defaultToastInterval{4000};

    // `platform` must outlive the object. `toastInterval` is how long a toast stays up.
    explicit WorkbenchViewModel(PlatformServices& platform,
                                std::chrono::milliseconds toastInterval = defaultToastInterval,
                                QObject* parent = nullptr);
    // Releases the opened file's security-scoped access. Waits for a coordinator job under way.
    ~WorkbenchViewModel() override;

    WorkbenchViewModel(const WorkbenchViewModel&) = delete;
    WorkbenchViewModel& operator=(const WorkbenchViewModel&) = delete;

    // MARK: Observed state

    const std::optional<DumpInspectionResult>& inspection() const { return inspection_; }
    const std::vector<TableSchema>& tables() const { return tables_; }
    const std::optional<std::string>& selectedTableName() const { return selectedTableName_; }
    const std::string& salt() const { return salt_; }
    bool isCustomSalt() const { return isCustomSalt_; }
    bool revealSalt() const { return revealSalt_; }
    std::optional<ScrubPreset> activePreset() const { return activePreset_; }
    const std::string& columnSearchText() const { return columnSearchText_; }
    std::int64_t focusSearchTrigger() const { return focusSearchTrigger_; }
    BottomTab bottomTab() const { return bottomTab_; }
    bool isInspecting() const { return isInspecting_; }
    bool isScrubbing() const { return isScrubbing_; }
    const std::optional<ScrubProgress>& scrubProgress() const { return scrubProgress_; }
    const std::optional<ScrubAuditSummary>& lastAudit() const { return lastAudit_; }
    const std::optional<std::string>& errorBanner() const { return errorBanner_; }
    const std::optional<std::string>& toastMessage() const { return toastMessage_; }
    bool showFeedbackSheet() const { return showFeedbackSheet_; }

    // Derived from `selectedTableName` and `tables`: the first table with that exact name, else
    // 0 when there is any table, else none.
    std::optional<std::int64_t> selectedTableIndex() const;
    std::optional<TableSchema> selectedTable() const;
    // The live rule at that place in `tables`; null when the indices name no rule.
    const ColumnRule* ruleAt(std::int64_t tableIndex, std::int64_t columnIndex) const;

    // MARK: What the views write (comparing setters)

    void setSelectedTableName(std::optional<std::string> name);
    void setSalt(std::string salt);
    void setIsCustomSalt(bool isCustom);
    void setRevealSalt(bool reveal);
    void setColumnSearchText(std::string text);
    void setFocusSearchTrigger(std::int64_t trigger);
    void setBottomTab(BottomTab tab);
    void setIsScrubbing(bool scrubbing);
    void setErrorBanner(std::optional<std::string> banner);
    void setShowFeedbackSheet(bool show);

    // One field of one column rule, written in place; each write emits tablesChanged() at once.
    // An index outside `tables` or outside the table's columns writes nothing.
    void setRuleStrategy(std::int64_t tableIndex, std::int64_t columnIndex, ScrubStrategy strategy);
    void setRuleEnabled(std::int64_t tableIndex, std::int64_t columnIndex, bool isEnabled);
    void setRulePreserveNull(std::int64_t tableIndex, std::int64_t columnIndex, bool preserveNull);
    void setRuleJsonPaths(std::int64_t tableIndex, std::int64_t columnIndex, std::vector<std::string> jsonPaths);
    // Through ColumnRule::setJsonPathsText: split at "," and trimmed.
    void setRuleJsonPathsText(std::int64_t tableIndex, std::int64_t columnIndex, std::string_view text);

    // The rule row's couplings, each two writes one after the other. Turning a column on never
    // leaves it on with keepAsIs (RuleOperations::strategyWhenEnabled); turning it off keeps its
    // strategy. Choosing "Keep As-Is" turns the column off, any other strategy turns it on.
    void setRuleEnabledCoupled(std::int64_t tableIndex, std::int64_t columnIndex, bool isEnabled);
    void setRuleStrategyCoupled(std::int64_t tableIndex, std::int64_t columnIndex, ScrubStrategy strategy);

    // MARK: Actions

    void regenerateSalt();
    void copySaltToPasteboard();
    void applyPreset(ScrubPreset preset);
    void enableAllDetectedPII(std::int64_t tableIndex);
    void keepAll(std::int64_t tableIndex);
    void showInFolder(const std::filesystem::path& path);
    void cancelScrub();

    void presentOpenPanel();
    void openFile(const std::filesystem::path& path);
    void loadDemo(DemoDumpGenerator::DemoKind kind);

    void startScrubAndExport();

    void importRecipe();
    void exportRecipe();

signals:
    void inspectionChanged();
    void tablesChanged();
    // The whole list was written (a dump was opened); emitted after tablesChanged().
    void tablesReplaced();
    // Rules were written in place; emitted after their tablesChanged() signals.
    void rulesEdited(const veilbrook::RuleEditSet& edits);
    void selectedTableNameChanged();
    void saltChanged();
    void isCustomSaltChanged();
    void revealSaltChanged();
    void activePresetChanged();
    void columnSearchTextChanged();
    void focusSearchTriggerChanged();
    void bottomTabChanged();
    void isInspectingChanged();
    void isScrubbingChanged();
    void scrubProgressChanged();
    void lastAuditChanged();
    void errorBannerChanged();
    void toastMessageChanged();
    void showFeedbackSheetChanged();

private:
    void setInspection(std::optional<DumpInspectionResult> inspection);
    void setTables(std::vector<TableSchema> tables);
    void setActivePreset(std::optional<ScrubPreset> preset);
    void setIsInspecting(bool inspecting);
    void setScrubProgress(std::optional<ScrubProgress> progress);
    void setLastAudit(std::optional<ScrubAuditSummary> audit);
    void setToastMessage(std::optional<std::string> message);

    // Writes one field of one rule through `write` and notifies; nothing when out of range.
    template <typename Write>
    void writeRule(std::int64_t tableIndex, std::int64_t columnIndex, Write&& write);

    // Rules written in place by a bulk operation: one tablesChanged() per field written, then
    // one rulesEdited() for the rules whose fields now differ from `before`.
    void notifyRuleFieldWrites(std::int64_t fieldWrites, const RuleFieldSnapshot& before);

    // Single writes made inside a bulk action are gathered and announced once at its end.
    class RuleEditBatch;

    void showToast(std::string text);

    void finishOpen(VeilbrookCoordinator::Outcome<DumpInspectionResult> outcome);
    void finishDemo(std::optional<std::filesystem::path> demoFile, const std::exception_ptr& error);

    void executeScrub(DumpInspectionResult inspection, std::filesystem::path outputPath);
    void runScrub(DumpInspectionResult inspection, std::vector<TableSchema> tables, std::string salt,
                  std::filesystem::path outputPath, std::stop_token stopToken);
    void finishScrub(VeilbrookCoordinator::Outcome<ScrubAuditSummary> outcome);

    void applyRecipe(const ScrubRecipe& recipe);

    PlatformServices& platform_;
    std::chrono::milliseconds toastInterval_;

    std::optional<DumpInspectionResult> inspection_;
    std::vector<TableSchema> tables_;
    std::optional<std::string> selectedTableName_;
    std::string salt_;
    bool isCustomSalt_ = false;
    bool revealSalt_ = false;
    std::optional<ScrubPreset> activePreset_ = ScrubPreset::devStaging;
    std::string columnSearchText_;
    std::int64_t focusSearchTrigger_ = 0;
    BottomTab bottomTab_ = BottomTab::liveDiff;
    bool isInspecting_ = false;
    bool isScrubbing_ = false;
    std::optional<ScrubProgress> scrubProgress_;
    std::optional<ScrubAuditSummary> lastAudit_;
    std::optional<std::string> errorBanner_;
    std::optional<std::string> toastMessage_;
    bool showFeedbackSheet_ = false;
    // The most recent run's cancellation; kept after the run ends, replaced by the next run.
    std::optional<std::stop_source> activeScrubTask_;
    std::optional<std::filesystem::path> securityScopedPath_;
    int ruleEditBatchDepth_ = 0;
    RuleEditSet pendingRuleEdits_;

    // Declared last so it is destroyed first: its destructor waits for the job under way, whose
    // results then find this object gone.
    std::unique_ptr<VeilbrookCoordinator> coordinator_;
};

// The label is also the tab's string key and identity.
std::string_view rawValue(WorkbenchViewModel::BottomTab tab);
std::string_view label(WorkbenchViewModel::BottomTab tab);
// The tab whose label equals `text` exactly.
std::optional<WorkbenchViewModel::BottomTab> bottomTabFromRawValue(std::string_view text);

template <>
struct CaseList<WorkbenchViewModel::BottomTab> {
    static constexpr std::array values{WorkbenchViewModel::BottomTab::liveDiff, WorkbenchViewModel::BottomTab::audit};
};

}  // namespace veilbrook
