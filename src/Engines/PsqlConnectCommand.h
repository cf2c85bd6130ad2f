#pragma once

// psql's \connect meta-command, with which pg_dumpall (and pg_dump --create) switch from one
// database to the next inside one dump.

#include <optional>
#include <string>
#include <string_view>

namespace veilbrook::PostgresStreamEngine {

// The database a \connect (or \c) line switches to: its first argument after an optional
// -reuse-previous=..., a quoted name or a connection string's dbname. Absent for any other line
// and for a \connect that keeps the current database.
std::optional<std::string> connectedDatabase(std::string_view line);

}  // namespace veilbrook::PostgresStreamEngine
