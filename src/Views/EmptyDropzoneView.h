#pragma once

// What the main window shows before anything is loaded: a dashed frame around the header with
// its format chips, the open button, the two demo cards and the trust line. The frame and the
// tile take their drop-target look from the main window's hover flag, which this view only reads.

#include <QString>
#include <QWidget>

#include <string_view>

class QPushButton;

namespace veilbrook {

class WorkbenchViewModel;

class EmptyDropzoneView : public QWidget {
    Q_OBJECT

public:
    // `isDropTargeted` belongs to the main window and must outlive this view; call update()
    // when it changes.
    EmptyDropzoneView(WorkbenchViewModel& viewModel, const bool& isDropTargeted, QWidget* parent = nullptr);

    // One format chip: the caption after its symbol, on a bordered capsule.
    static QWidget* formatChip(const QString& caption, std::string_view icon, QWidget* parent);

    bool isDropTargeted() const { return isDropTargeted_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildDemoSection();
    QWidget* buildTrustLine();
    QPushButton* demoCard(const QString& title, std::string_view icon, const QString& subtitle, const QString& help);

    WorkbenchViewModel& viewModel_;
    const bool& isDropTargeted_;
};

}  // namespace veilbrook
