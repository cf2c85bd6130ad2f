#pragma once

// Drives the workbench through its states and saves a PNG of each into a folder: the empty drop
// zone, the inspecting state, each demo loaded, the rules pane filtered, the progress sheet, the
// audit tab after a scrub, the feedback form, the settings window, the privacy sheet and the
// error banner. The tour runs once per desktop font size, into a subfolder each ("9pt", "11pt"),
// and a picture in which a text is cut off where the layout promises it whole fails it.
// Meant for the offscreen platform; a state that does not appear in time, a blank picture or a
// failed write fails the tour.

#include <QString>
#include <QTextStream>

#include <array>

namespace veilbrook {

// The application font sizes the tour is taken at: the default and a common desktop default.
inline constexpr std::array tourFontPointSizes{9, 11};

// Runs the tour on the current QApplication; 0 when every picture was written, 1 otherwise.
// Progress and failures are written to `log`.
int runScreenshotTour(const QString& directory, QTextStream& log);

}  // namespace veilbrook
