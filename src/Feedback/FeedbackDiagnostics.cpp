/*
 * Collects the version, system and architecture texts attached to feedback and joins them into one
 * line. current() asks runningSystem() once for a name and three numbers, then hands them to text
 * builders that share no state and can be called alone. runningSystem() prefers Qt's product
 * version and otherwise parses the kernel release. A version part that cannot be read becomes 0
 * rather than an error.
 */
#include "Feedback/FeedbackDiagnostics.h"

#include <QOperatingSystemVersion>
#include <QSysInfo>

#include <algorithm>
#include <array>
#include <charconv>

namespace veilbrook {

namespace {

constexpr std::string_view defaultShortVersion = "1.0.0";
constexpr std::string_view defaultBuildNumber = "1";

struct SystemVersion {
    std::string name;
    std::array<int, 3> numbers{0, 0, 0};
};

// Leading "major.minor.patch" of a kernel release such as "6.1.0-18-amd64"; missing parts are 0.
std::array<int, 3> leadingVersionNumbers(std::string_view text) {
    // For "6.1-rc2" the loop reads 6, then 1, and stops at the "-", which leaves {6, 1, 0}.
    std::array<int, 3> numbers{0, 0, 0};
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    for (int& number : numbers) {
        const auto [next, error] = std::from_chars(position, end, number);
        // Reached when a part is no number or overflows int. The parts already read are kept, so
        // "6.x" gives {6, 0, 0}.
        if (error != std::errc{}) {
            number = 0;
            break;
        }
        if (next == end || *next != '.') break;
        position = next + 1;
    }
    return numbers;
}

std::string kernelDisplayName(const QString& kernelType) {
    if (kernelType == QLatin1String("linux")) return "Linux";
    if (kernelType == QLatin1String("freebsd")) return "FreeBSD";
    if (kernelType == QLatin1String("netbsd")) return "NetBSD";
    if (kernelType == QLatin1String("openbsd")) return "OpenBSD";
    return kernelType.toStdString();
}

// macOS and Windows report their product version; elsewhere the kernel names the system.
SystemVersion runningSystem() {
    const QOperatingSystemVersion os = QOperatingSystemVersion::current();
    if (os.type() != QOperatingSystemVersion::Unknown) {
        // Qt gives -1 for a part it does not know, which would otherwise end up in the text as a
        // negative number.
        return {os.name().toStdString(),
                {std::max(os.majorVersion(), 0), std::max(os.minorVersion(), 0), std::max(os.microVersion(), 0)}};
    }
    return {kernelDisplayName(QSysInfo::kernelType()),
            leadingVersionNumbers(QSysInfo::kernelVersion().toStdString())};
}

}  // namespace

FeedbackDiagnostics FeedbackDiagnostics::current() {
    const SystemVersion system = runningSystem();
    return {
        .appVersion = appVersionText(VEILBROOK_VERSION, VEILBROOK_BUILD_NUMBER),
        .osVersion = osVersionText(system.name, system.numbers[0], system.numbers[1], system.numbers[2]),
        .arch = std::string(buildArchitecture()),
    };
}

std::string FeedbackDiagnostics::summaryLine() const {
    constexpr std::string_view separator = " \u00B7 ";
    std::string line = "Veilbrook ";
    line.append(appVersion).append(separator).append(osVersion).append(separator).append(arch);
    return line;
}

// Each part falls back on its own: "2.3" with an empty build number gives "2.3 (1)".
std::string FeedbackDiagnostics::appVersionText(std::string_view shortVersion, std::string_view buildNumber) {
    std::string text(shortVersion.empty() ? defaultShortVersion : shortVersion);
    text.append(" (").append(buildNumber.empty() ? defaultBuildNumber : buildNumber).append(")");
    return text;
}

std::string FeedbackDiagnostics::osVersionText(std::string_view systemName, int major, int minor, int patch) {
    std::string text(systemName);
    text.append(" ")
        .append(std::to_string(major))
        .append(".")
        .append(std::to_string(minor))
        .append(".")
        .append(std::to_string(patch));
    return text;
}

std::string FeedbackDiagnostics::runningSystemName() {
    return runningSystem().name;
}

// Decided by the compiler's target macros, so a translated or emulated program reports what it was
// built for, not the processor it runs on.
std::string_view FeedbackDiagnostics::buildArchitecture() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    return "i386";
#elif defined(__arm__) || defined(_M_ARM)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
    // This test must stay ahead of the plain __powerpc64__ one, which little-endian builds satisfy
    // too.
    return "ppc64le";
#elif defined(__powerpc64__)
    return "ppc64";
#elif defined(__s390x__)
    return "s390x";
#else
    return "unknown";
#endif
}

}  // namespace veilbrook
