#pragma once

// Writes one of the two built-in demo inputs into the user's private demo folder, so that the
// workbench opens it like any other file.

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "Models/DumpModels.h"

namespace veilbrook::DemoDumpGenerator {

enum class DemoKind { postgresEcommerce, sqliteSaaS };

std::string_view rawValue(DemoKind kind);
std::optional<DemoKind> demoKindFromRawValue(std::string_view key);

// Writes the demo afresh, replacing an earlier copy, and returns its path:
// "ecommerce_prod_pgdump.sql" or "saas_workspace_demo.sqlite" in the folder "VeilbrookDemos"
// of the user's private temporary directory ($TMPDIR when set, else a per-user folder in
// /tmp, made with mode 0700). A demo folder that is a symbolic link or belongs to another user
// is refused with a filesystem_error. Throws the file system's errors and
// VeilbrookError::sqliteError.
std::filesystem::path generate(DemoKind kind);

}  // namespace veilbrook::DemoDumpGenerator

namespace veilbrook {

template <>
struct CaseList<DemoDumpGenerator::DemoKind> {
    static constexpr std::array values{DemoDumpGenerator::DemoKind::postgresEcommerce,
                                       DemoDumpGenerator::DemoKind::sqliteSaaS};
};

}  // namespace veilbrook
