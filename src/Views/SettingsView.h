#pragma once

// The content of the settings window: one "Security" tab with the deterministic salt shown
// masked, and buttons to regenerate it or copy the whole salt. Follows every change of the salt,
// wherever it is made.

#include <QString>
#include <QWidget>

#include <string_view>

class QPushButton;
class QTabWidget;

namespace veilbrook {

class WorkbenchViewModel;
class TextLine;

// The first 12 and the last 8 user-perceived characters of the salt around four bullets; the
// two parts overlap for a salt of fewer than 20 characters, and an empty salt gives the bullets.
QString maskedSalt(std::string_view salt);

class SettingsView : public QWidget {
    Q_OBJECT

public:
    explicit SettingsView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

private:
    QWidget* buildSecurityTab();
    void refresh();

    WorkbenchViewModel& viewModel_;
    QTabWidget* tabs_ = nullptr;
    TextLine* maskedSalt_ = nullptr;
};

}  // namespace veilbrook
