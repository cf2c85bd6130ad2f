#pragma once

// Table names of a dump that holds several databases (mariadb-dump --databases a b, pg_dumpall):
// the database's name, a full stop, then the table's name as the engine reads it, so that two
// tables of the same name in different databases stay different tables. A dump of one database
// keeps the bare names, so recipes written for it still match.

#include <string>
#include <string_view>

namespace veilbrook {

inline std::string databaseQualifiedName(std::string_view database, std::string_view table) {
    std::string name;
    name.reserve(database.size() + 1 + table.size());
    name += database;
    name.push_back('.');
    name += table;
    return name;
}

}  // namespace veilbrook
