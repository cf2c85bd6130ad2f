/*
 * Keeps the state the views read, changes it through setters that store first and signal after,
 * and builds the user actions from those setters. Single-field rule edits go through writeRule,
 * which checks the indices, writes in place and signals. Actions that loop over such edits hold a
 * RuleEditBatch, so their writes are gathered and named in one rulesEdited. A preset instead
 * rewrites the tables directly and finds what changed from a snapshot taken beforehand. Directly
 * connected slots run inside each emit and may change this object, so code that continues after a
 * signal must not rely on earlier references into the tables.
 */
#include "App/WorkbenchViewModel.h"

#include <QTimer>

#include <utility>

#include "Engines/DeterministicScrubber.h"
#include "Engines/PIIDetector.h"
#include "Engines/RuleOperations.h"

namespace veilbrook {

// The first salt is random, which agrees with isCustomSalt_ starting as false.
WorkbenchViewModel::WorkbenchViewModel(PlatformServices& platform, std::chrono::milliseconds toastInterval,
                                       QObject* parent)
    : QObject(parent),
      platform_(platform),
      toastInterval_(toastInterval),
      salt_(DeterministicScrubber::generateRandomSalt()),
      coordinator_(std::make_unique<VeilbrookCoordinator>()) {}

// securityScopedPath_ is set only when the platform granted access, so this stop always answers a
// start that succeeded.
WorkbenchViewModel::~WorkbenchViewModel() {
    if (securityScopedPath_) platform_.stopAccessingSecurityScopedResource(*securityScopedPath_);
}

// MARK: Selection

std::optional<std::int64_t> WorkbenchViewModel::selectedTableIndex() const {
    // With tables "users" and "orders", the name "orders" gives 1, while a name left over from an
    // earlier dump matches nothing and falls through to 0.
    if (selectedTableName_) {
        for (std::size_t i = 0; i < tables_.size(); ++i) {
            if (tables_[i].name == *selectedTableName_) return static_cast<std::int64_t>(i);
        }
    }
    if (!tables_.empty()) return 0;
    return std::nullopt;
}

// Returns a copy: changing it does not reach tables_. Edits must go through the setRule methods,
// which also signal.
std::optional<TableSchema> WorkbenchViewModel::selectedTable() const {
    const std::optional<std::int64_t> index = selectedTableIndex();
    if (!index) return std::nullopt;
    return tables_[static_cast<std::size_t>(*index)];
}

// MARK: Setters

namespace {

// Stores `value` and reports whether observers must hear of it.
template <typename T>
bool assignIfChanged(T& stored, T value) {
    // The new value is in place before the caller emits, so a slot reading the property sees the
    // new value. An equal value leaves the stored one untouched and must cause no signal.
    if (stored == value) return false;
    stored = std::move(value);
    return true;
}

}  // namespace

void WorkbenchViewModel::setInspection(std::optional<DumpInspectionResult> inspection) {
    inspection_ = std::move(inspection);
    emit inspectionChanged();
}

void WorkbenchViewModel::setTables(std::vector<TableSchema> tables) {
    // A list equal to the stored one emits neither signal. One that compares unequal is announced
    // as wholly new, however small the difference.
    if (!assignIfChanged(tables_, std::move(tables))) return;
    emit tablesChanged();
    emit tablesReplaced();
}

void WorkbenchViewModel::setSelectedTableName(std::optional<std::string> name) {
    if (assignIfChanged(selectedTableName_, std::move(name))) emit selectedTableNameChanged();
}

void WorkbenchViewModel::setSalt(std::string salt) {
    if (assignIfChanged(salt_, std::move(salt))) emit saltChanged();
}

void WorkbenchViewModel::setIsCustomSalt(bool isCustom) {
    if (assignIfChanged(isCustomSalt_, isCustom)) emit isCustomSaltChanged();
}

void WorkbenchViewModel::setRevealSalt(bool reveal) {
    if (assignIfChanged(revealSalt_, reveal)) emit revealSaltChanged();
}

void WorkbenchViewModel::setActivePreset(std::optional<ScrubPreset> preset) {
    if (assignIfChanged(activePreset_, preset)) emit activePresetChanged();
}

void WorkbenchViewModel::setColumnSearchText(std::string text) {
    if (assignIfChanged(columnSearchText_, std::move(text))) emit columnSearchTextChanged();
}

void WorkbenchViewModel::setFocusSearchTrigger(std::int64_t trigger) {
    if (assignIfChanged(focusSearchTrigger_, trigger)) emit focusSearchTriggerChanged();
}

void WorkbenchViewModel::setBottomTab(BottomTab tab) {
    if (assignIfChanged(bottomTab_, tab)) emit bottomTabChanged();
}

void WorkbenchViewModel::setIsInspecting(bool inspecting) {
    if (assignIfChanged(isInspecting_, inspecting)) emit isInspectingChanged();
}

void WorkbenchViewModel::setIsScrubbing(bool scrubbing) {
    if (assignIfChanged(isScrubbing_, scrubbing)) emit isScrubbingChanged();
}

void WorkbenchViewModel::setScrubProgress(std::optional<ScrubProgress> progress) {
    scrubProgress_ = std::move(progress);
    emit scrubProgressChanged();
}

void WorkbenchViewModel::setLastAudit(std::optional<ScrubAuditSummary> audit) {
    if (assignIfChanged(lastAudit_, std::move(audit))) emit lastAuditChanged();
}

void WorkbenchViewModel::setErrorBanner(std::optional<std::string> banner) {
    if (assignIfChanged(errorBanner_, std::move(banner))) emit errorBannerChanged();
}

void WorkbenchViewModel::setToastMessage(std::optional<std::string> message) {
    if (assignIfChanged(toastMessage_, std::move(message))) emit toastMessageChanged();
}

void WorkbenchViewModel::setShowFeedbackSheet(bool show) {
    if (assignIfChanged(showFeedbackSheet_, show)) emit showFeedbackSheetChanged();
}

// MARK: Rule writes

const ColumnRule* WorkbenchViewModel::ruleAt(std::int64_t tableIndex, std::int64_t columnIndex) const {
    // With 3 columns, indices 0 to 2 pass, while -1 and 3 give null. Negatives are refused before
    // the cast to unsigned, so the size comparison only meets real positions.
    if (tableIndex < 0 || static_cast<std::uint64_t>(tableIndex) >= tables_.size()) return nullptr;
    const std::vector<ColumnRule>& columns = tables_[static_cast<std::size_t>(tableIndex)].columns;
    if (columnIndex < 0 || static_cast<std::uint64_t>(columnIndex) >= columns.size()) return nullptr;
    // Points into tables_, so it dangles once the list is replaced. Do not keep it across a write
    // or any other emit.
    return &columns[static_cast<std::size_t>(columnIndex)];
}

// The template is defined in this source file and takes lambdas, so a call from another source
// file would not link. Add new rule setters here.
template <typename Write>
void WorkbenchViewModel::writeRule(std::int64_t tableIndex, std::int64_t columnIndex, Write&& write) {
    // Observers may replace the list between two writes, so every write checks its indices anew.
    if (ruleAt(tableIndex, columnIndex) == nullptr) return;
    // The write happens before either signal, and no reference to the rule is kept past this
    // statement, because a slot on tablesChanged may replace the list.
    std::forward<Write>(write)(
        tables_[static_cast<std::size_t>(tableIndex)].columns[static_cast<std::size_t>(columnIndex)]);
    emit tablesChanged();
    if (ruleEditBatchDepth_ > 0) {
        pendingRuleEdits_.add(tableIndex, columnIndex);
    } else {
        emit rulesEdited(RuleEditSet(tableIndex, columnIndex));
    }
}

// The snapshot must be taken before the bulk write, and all fields must be written before this
// call. The count covers fields written, changed or not: a preset that writes 5 columns emits
// tablesChanged 10 times, yet if only 2 of them end up different, rulesEdited names just those 2.
// With no difference, rulesEdited is not sent.
void WorkbenchViewModel::notifyRuleFieldWrites(std::int64_t fieldWrites, const RuleFieldSnapshot& before) {
    for (std::int64_t i = 0; i < fieldWrites; ++i) emit tablesChanged();
    const RuleEditSet edits = before.editsTo(tables_);
    if (!edits.empty()) emit rulesEdited(edits);
}

// Lives on the stack of a bulk action. The depth counter lets batches nest: inner ones only count
// down, and the outermost announces the gathered edits when it goes out of scope, early returns
// included.
class WorkbenchViewModel::RuleEditBatch {
public:
    explicit RuleEditBatch(WorkbenchViewModel& owner) : owner_(owner) { ++owner_.ruleEditBatchDepth_; }
    ~RuleEditBatch() {
        // The decrement stands first so that the depth falls even when nothing was gathered.
        // Otherwise later single writes would be held back as if a batch were still open.
        if (--owner_.ruleEditBatchDepth_ > 0 || owner_.pendingRuleEdits_.empty()) return;
        // The pending set is emptied before the emit, so a slot that starts its own batch begins
        // with an empty set and does not announce these edits again.
        const RuleEditSet edits = std::exchange(owner_.pendingRuleEdits_, RuleEditSet());
        emit owner_.rulesEdited(edits);
    }
    // A copy would lower the depth a second time without having raised it.
    RuleEditBatch(const RuleEditBatch&) = delete;
    RuleEditBatch& operator=(const RuleEditBatch&) = delete;

private:
    WorkbenchViewModel& owner_;
};

void WorkbenchViewModel::setRuleStrategy(std::int64_t tableIndex, std::int64_t columnIndex, ScrubStrategy strategy) {
    writeRule(tableIndex, columnIndex, [strategy](ColumnRule& rule) { rule.strategy = strategy; });
}

void WorkbenchViewModel::setRuleEnabled(std::int64_t tableIndex, std::int64_t columnIndex, bool isEnabled) {
    writeRule(tableIndex, columnIndex, [isEnabled](ColumnRule& rule) { rule.isEnabled = isEnabled; });
}

void WorkbenchViewModel::setRuleEnabledCoupled(std::int64_t tableIndex, std::int64_t columnIndex, bool isEnabled) {
    setRuleEnabled(tableIndex, columnIndex, isEnabled);
    if (!isEnabled) return;
    // Read again: the write's observers may have changed the tables.
    const ColumnRule* rule = ruleAt(tableIndex, columnIndex);
    // A column that already has a real strategy keeps it and costs one write. One with keepAsIs
    // gets a second write, so outside a batch its observers receive two rulesEdited signals.
    if (rule == nullptr || rule->strategy != ScrubStrategy::keepAsIs) return;
    setRuleStrategy(tableIndex, columnIndex, RuleOperations::strategyWhenEnabled(*rule));
}

void WorkbenchViewModel::setRuleStrategyCoupled(std::int64_t tableIndex, std::int64_t columnIndex,
                                                ScrubStrategy strategy) {
    // Between the two writes observers see the new strategy with the old enabled flag; the second
    // write brings the pair into line.
    setRuleStrategy(tableIndex, columnIndex, strategy);
    setRuleEnabled(tableIndex, columnIndex, strategy != ScrubStrategy::keepAsIs);
}

void WorkbenchViewModel::setRulePreserveNull(std::int64_t tableIndex, std::int64_t columnIndex, bool preserveNull) {
    writeRule(tableIndex, columnIndex, [preserveNull](ColumnRule& rule) { rule.preserveNull = preserveNull; });
}

void WorkbenchViewModel::setRuleJsonPaths(std::int64_t tableIndex, std::int64_t columnIndex,
                                          std::vector<std::string> jsonPaths) {
    // Capturing by reference and moving is sound because writeRule runs the lambda at most once
    // and before it returns. With bad indices it never runs.
    writeRule(tableIndex, columnIndex, [&jsonPaths](ColumnRule& rule) { rule.jsonPaths = std::move(jsonPaths); });
}

void WorkbenchViewModel::setRuleJsonPathsText(std::int64_t tableIndex, std::int64_t columnIndex,
                                              std::string_view text) {
    writeRule(tableIndex, columnIndex, [text](ColumnRule& rule) { rule.setJsonPathsText(text); });
}

// MARK: Toasts

void WorkbenchViewModel::showToast(std::string text) {
    // Passes a copy, as the timer below still needs the text for its comparison.
    setToastMessage(text);
    // Each toast has its own timer and clears only its own text, so an equal text shown again
    // meanwhile goes with the older timer.
    QTimer::singleShot(toastInterval_, Qt::PreciseTimer, this, [this, text = std::move(text)] {
        // With the 4000 ms default, toast A at 0 and a different toast B at 1000: the timer at
        // 4000 finds B and leaves it, and the one at 5000 clears it. The timer has this object as
        // its context, so it does not fire after destruction.
        if (toastMessage_ && *toastMessage_ == text) setToastMessage(std::nullopt);
    });
}

// MARK: Salt, presets and bulk actions

void WorkbenchViewModel::regenerateSalt() {
    setSalt(DeterministicScrubber::generateRandomSalt());
    setIsCustomSalt(false);
    showToast("Generated new 256-bit FK-safe salt");
}

void WorkbenchViewModel::copySaltToPasteboard() {
    // Copies the full salt whether or not revealSalt_ is set; the toast does not contain it.
    platform_.copyToPasteboard(salt_);
    showToast("Copied salt to clipboard");
}

void WorkbenchViewModel::applyPreset(ScrubPreset preset) {
    setActivePreset(preset);
    // Must come before the tables are rewritten, or the comparison would find no edits to
    // announce.
    const RuleFieldSnapshot before(tables_);
    const std::int64_t columnsWritten = RuleOperations::applyPreset(tables_, preset);
    notifyRuleFieldWrites(columnsWritten * 2, before);  // strategy and enabled flag
    showToast("Applied preset: " + std::string(id(preset)));
}

void WorkbenchViewModel::enableAllDetectedPII(std::int64_t tableIndex) {
    if (tableIndex < 0 || static_cast<std::uint64_t>(tableIndex) >= tables_.size()) return;
    const auto t = static_cast<std::size_t>(tableIndex);
    // Destroyed when the function returns, so rulesEdited follows the last write.
    const RuleEditBatch batch(*this);
    const std::size_t columnCount = tables_[t].columns.size();
    // The count is fixed at the start, but both sizes are tested again each round because a slot
    // may have replaced the tables during the previous one.
    for (std::size_t c = 0; c < columnCount && t < tables_.size() && c < tables_[t].columns.size(); ++c) {
        const PIICategory category = tables_[t].columns[c].detectedCategory;
        if (category == PIICategory::none) continue;
        const auto column = static_cast<std::int64_t>(c);
        // Only keepAsIs is replaced; a strategy already chosen stays. Take three columns: detected
        // with keepAsIs, undetected, detected with another strategy. They cost 2, 0 and 1 writes,
        // so 3 tablesChanged signals and one rulesEdited naming columns 0 and 2.
        if (tables_[t].columns[c].strategy == ScrubStrategy::keepAsIs) {
            setRuleStrategy(tableIndex, column, PIIDetector::defaultStrategy(category));
        }
        setRuleEnabled(tableIndex, column, true);
    }
}

void WorkbenchViewModel::keepAll(std::int64_t tableIndex) {
    if (tableIndex < 0 || static_cast<std::uint64_t>(tableIndex) >= tables_.size()) return;
    const auto t = static_cast<std::size_t>(tableIndex);
    const RuleEditBatch batch(*this);
    const std::size_t columnCount = tables_[t].columns.size();
    for (std::size_t c = 0; c < columnCount; ++c) {
        // Strategies stay as they were, so a column turned on again later resumes its old one.
        // Columns already off are written and announced too. No size test is needed in the loop,
        // since writeRule ignores a column that no longer exists.
        setRuleEnabled(tableIndex, static_cast<std::int64_t>(c), false);
    }
}

// MARK: File viewer and cancellation

void WorkbenchViewModel::showInFolder(const std::filesystem::path& path) { platform_.revealInFileViewer(path); }

void WorkbenchViewModel::cancelScrub() {
    // Only asks the run to stop. isScrubbing_ stays true until finishScrub receives the outcome,
    // and a request after the run has ended changes nothing.
    if (activeScrubTask_) activeScrubTask_->request_stop();
}

// MARK: BottomTab

std::string_view rawValue(WorkbenchViewModel::BottomTab tab) { return label(tab); }

std::string_view label(WorkbenchViewModel::BottomTab tab) {
    switch (tab) {
        case WorkbenchViewModel::BottomTab::liveDiff: return "Live Diff Preview (20 Rows)";
        case WorkbenchViewModel::BottomTab::audit: return "Audit Summary";
    }
    // Reached only by a value that is no enumerator. Without a default case, compilers can warn
    // when a new tab has no label.
    return {};
}

// Matches the display text, not the enumerator: "Audit Summary" gives the audit tab, "audit" gives
// none. Rewording a label therefore changes the key that is accepted here.
std::optional<WorkbenchViewModel::BottomTab> bottomTabFromRawValue(std::string_view text) {
    for (const WorkbenchViewModel::BottomTab tab : allCases<WorkbenchViewModel::BottomTab>) {
        if (label(tab) == text) return tab;
    }
    return std::nullopt;
}

}  // namespace veilbrook
