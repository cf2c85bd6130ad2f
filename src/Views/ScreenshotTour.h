#pragma once

// Drives the workbench through its states and saves a PNG of each into a folder: the empty drop
// zone, the inspecting state, each demo loaded, the rules pane filtered, the progress sheet, the
// audit tab after a scrub, the feedback form, the settings window, the privacy sheet and the
// error banner. Meant for the offscreen platform; a state that does not appear in time, a blank
// picture or a failed write fails the tour.

#include <QString>
#include <QTextStream>

namespace veilbrook {

// Runs the tour on the current QApplication; 0 when every picture was written, 1 otherwise.
// Progress and failures are written to `log`.
int runScreenshotTour(const QString& directory, QTextStream& log);

}  // namespace veilbrook
