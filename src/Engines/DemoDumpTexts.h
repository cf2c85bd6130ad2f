#pragma once

// The built-in contents of the two demos: a plain PostgreSQL dump of a small e-commerce
// database and the SQL script that builds a small SaaS workspace in SQLite.

#include <string_view>

namespace veilbrook::DemoDumpTexts {

// 82 lines separated by LF, without an LF after the last one.
std::string_view postgresEcommerceDump();

// Run as one script on an empty database.
std::string_view sqliteSaaSScript();

}  // namespace veilbrook::DemoDumpTexts
