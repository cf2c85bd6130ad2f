#pragma once

#include <QWidget>

#include <string>
#include <string_view>

namespace veilbrook {

class SymbolView;
class TextBlock;
class TextLine;

// The platform's unavailable-content placeholder: a large symbol, a title and a description.
class UnavailableContentView : public QWidget {
    Q_OBJECT

public:
    UnavailableContentView(const QString& title, std::string_view symbol, const QString& description,
                           QWidget* parent = nullptr);

    QString title() const;
    QString description() const;
    std::string symbol() const;

private:
    TextLine* title_;
    SymbolView* symbol_;
    TextBlock* description_;
};

}  // namespace veilbrook
