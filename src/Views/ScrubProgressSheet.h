#pragma once

// The sheet that covers the main window while a scrub runs: the current table, a byte progress
// bar, bytes, rows and throughput, and Cancel. The user cannot close it: Escape and the window's
// close button do nothing, and Cancel only asks the run to stop. Its presenter closes it once
// `isScrubbing` turns false.

#include <QDialog>
#include <QString>

#include "Models/DumpModels.h"

class QProgressBar;
class QPushButton;

namespace veilbrook {

class WorkbenchViewModel;
class TextLine;

// The three figures under the bar: "<bytes> / <total>", "<grouped rows> rows", "<x.y> MB/s".
struct ScrubProgressFigures {
    QString bytes;
    QString rows;
    QString throughput;
};
ScrubProgressFigures scrubProgressFigures(const ScrubProgress& progress);

class ScrubProgressSheet : public QDialog {
    Q_OBJECT

public:
    // Steps of the progress bar; its value is the fraction completed times this.
    static constexpr int progressBarSteps = 10000;

    explicit ScrubProgressSheet(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

public slots:
    // Interactive dismissal is disabled; only the presenter closes the sheet, through close().
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();

    WorkbenchViewModel& viewModel_;
    TextLine* tableLabel_ = nullptr;
    QWidget* figures_ = nullptr;
    QProgressBar* bar_ = nullptr;
    TextLine* bytes_ = nullptr;
    TextLine* rows_ = nullptr;
    TextLine* throughput_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

}  // namespace veilbrook
