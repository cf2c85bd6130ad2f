#pragma once

// The static sheet stating that the workbench works entirely offline. Needs nothing of the
// workbench state; its Close button and Escape dismiss it.

#include <QDialog>

namespace veilbrook {

class PrivacyPolicySheet : public QDialog {
    Q_OBJECT

public:
    explicit PrivacyPolicySheet(QWidget* parent = nullptr);
};

}  // namespace veilbrook
