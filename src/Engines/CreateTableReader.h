#pragma once

// Reads CREATE TABLE statements of PostgreSQL and MySQL dumps: the table's name and, per
// column in order, its name, its declared type as written and whether it is declared NOT NULL
// (directly, or through a PRIMARY KEY on the column or on the table). The engines use it to name
// the values of INSERTs written without a column list.
//
// Names are normalised as the INSERT parser normalises them (blanks trimmed, backquotes and
// double quotes deleted), so a schema-qualified "public"."users" reads public.users.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veilbrook {

struct CreateTableColumn {
    std::string name;
    // The declared type with its blanks and line breaks collapsed to single blanks:
    // "varchar(255)", "character varying(20)[]", "int(11) unsigned".
    std::string declaredType;
    bool isNotNull = false;

    bool operator==(const CreateTableColumn&) const = default;
};

struct CreateTableDefinition {
    std::string table;
    std::vector<CreateTableColumn> columns;

    bool operator==(const CreateTableDefinition&) const = default;
};

namespace CreateTableReader {

// The text, after leading blanks, starts a CREATE TABLE statement in either dialect
// (CREATE [OR REPLACE] [GLOBAL|LOCAL] [TEMPORARY|TEMP|UNLOGGED] TABLE, any letter case).
bool isCreateTableStart(std::string_view text) noexcept;

// A whole CREATE TABLE statement (it may span lines; the terminator may follow). Absent when
// the text starts no CREATE TABLE or names no table; a definition without a column list
// (CREATE TABLE … LIKE …, … AS SELECT …, … PARTITION OF …) has no columns.
std::optional<CreateTableDefinition> read(std::string_view statement);

// The table named after the words CREATE TABLE (and IF NOT EXISTS) in `text`, which may go on
// with the column list; absent when no name is written.
std::optional<std::string> readTableName(std::string_view text);

// One element of a CREATE TABLE body (a trailing comma allowed, an opening "(" before it
// skipped): the column it defines, absent for key, index and constraint elements.
std::optional<CreateTableColumn> readColumnElement(std::string_view element);

}  // namespace CreateTableReader

// The text of one CREATE TABLE statement, gathered piece by piece while a reader follows a
// dump's statements. A statement past 1 MiB is let go: its table then has no definition.
class CreateTableCollector {
public:
    // A CREATE TABLE statement starts; what was gathered before is dropped.
    void start();
    // The next piece of the statement's text; ignored when no statement is being gathered.
    void append(std::string_view piece);
    // The statement has ended: its definition, when one was gathered and reads.
    std::optional<CreateTableDefinition> finish();

private:
    std::string text_;
    bool collecting_ = false;
};

}  // namespace veilbrook
