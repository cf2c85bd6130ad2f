#pragma once

#include <QStringList>
#include <QWidget>

#include "Views/Style.h"

namespace veilbrook {

// Text wrapped at word boundaries (or anywhere a long word must break) onto as many lines as
// it needs, or at most `maximumLineCount` with the last one truncated.
class TextBlock : public QWidget {
    Q_OBJECT

public:
    explicit TextBlock(QWidget* parent = nullptr);
    TextBlock(const QString& text, const QFont& font, Style::Tint tint, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    void setTint(Style::Tint tint);
    void setMaximumLineCount(int lines);   // 0: no limit
    void setAlignment(Qt::Alignment alignment);
    // Without a line limit, more lines are needed than the height holds.
    bool isCut() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStringList layoutLines(int width) const;

    QString text_;
    Style::Tint tint_;
    int maximumLineCount_ = 0;
    Qt::Alignment alignment_ = Qt::AlignLeft;
};

}  // namespace veilbrook
