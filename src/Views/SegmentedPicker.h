#pragma once

#include <QStringList>
#include <QWidget>

namespace veilbrook {

// A segmented picker: one segment per label, exactly one selected. `activated` reports the
// user's choice; setCurrentIndex() only shows a value.
class SegmentedPicker : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedPicker(const QStringList& labels, QWidget* parent = nullptr);

    int currentIndex() const { return currentIndex_; }
    void setCurrentIndex(int index);
    int count() const { return static_cast<int>(labels_.size()); }
    QString label(int index) const { return labels_.value(index); }
    QRect segmentRect(int index) const;
    // The segment's label is shown whole, not elided.
    bool labelFits(int index) const;

    QSize sizeHint() const override;

signals:
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(int index);

    QStringList labels_;
    int currentIndex_ = 0;
};

}  // namespace veilbrook
