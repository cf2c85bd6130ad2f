#pragma once

// The labelled name filters of the open and save dialogs, built from a panel's allowed
// extensions: every allowed pattern together first ("Database dumps (…)" when they are dumps of
// more than one kind), then one filter per kind of file, then "All files (*)" so that a file
// named otherwise can still be chosen.

#include <QStringList>

#include <string>
#include <vector>

namespace veilbrook {

// Empty when any file may be chosen (no extensions given).
QStringList fileDialogNameFilters(const std::vector<std::string>& extensions);

}  // namespace veilbrook
