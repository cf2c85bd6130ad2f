#pragma once

// The optional system information attached to feedback: the program's version and build, the
// running system's name and version, and the architecture the program was built for.

#include <string>
#include <string_view>

namespace veilbrook {

struct FeedbackDiagnostics {
    std::string appVersion;   // "1.0.0 (1)"
    std::string osVersion;    // "Linux 6.1.0"
    std::string arch;         // "x86_64"

    // Gathers the three values anew; never fails.
    static FeedbackDiagnostics current();

    // "Veilbrook <appVersion> · <osVersion> · <arch>"
    std::string summaryLine() const;

    // Short version, then the build number in parentheses; an empty part falls back to
    // "1.0.0" and "1" respectively.
    static std::string appVersionText(std::string_view shortVersion, std::string_view buildNumber);

    // The system's name, then major.minor.patch; the patch number is always written.
    static std::string osVersionText(std::string_view systemName, int major, int minor, int patch);

    // The running system's name as users know it ("Linux", "macOS", "Windows").
    static std::string runningSystemName();

    // The processor architecture fixed at build time.
    static std::string_view buildArchitecture();

    bool operator==(const FeedbackDiagnostics&) const = default;
};

}  // namespace veilbrook
