#pragma once

#include <QTextEdit>

#include "Views/Style.h"

namespace veilbrook {

// Read-only text the user can select and copy, wrapped to the width it is given.
class SelectableText : public QTextEdit {
    Q_OBJECT

public:
    explicit SelectableText(QWidget* parent = nullptr);

    void setPlainTextIfChanged(const QString& text);
    void setTint(Style::Tint tint);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTint();

    Style::Tint tint_;
};

}  // namespace veilbrook
