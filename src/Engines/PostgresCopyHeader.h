#pragma once

// The COPY ... FROM stdin statement that opens a data block in a plain PostgreSQL dump: the
// table, the column list and the options that decide how the data lines are read (text or CSV
// format, delimiter, NULL string, quote and escape characters, a header line, forced NULLs).
// Read on bytes: every keyword and delimiter is ASCII.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veilbrook::PostgresStreamEngine {

// How the data lines of one block are written.
struct CopyOptions {
    enum class Format { text, csv };

    Format format = Format::text;
    char delimiter = '\t';
    std::string nullString = "\\N";
    // CSV only.
    char quote = '"';
    char escape = '"';
    // The first data line names the columns and is no row.
    bool header = false;
    // CSV only: columns whose NULL string is read as text, and columns whose quoted NULL string
    // is read as NULL.
    std::vector<std::string> forceNotNull;
    std::vector<std::string> forceNull;

    bool operator==(const CopyOptions&) const = default;
};

// A COPY ... (columns) FROM stdin header.
struct CopyHeader {
    // Double quotes removed, so "public"."users" reads public.users.
    std::string table;
    // At least one for a header from parseCopyHeader; empty when the statement names none.
    std::vector<std::string> columns;
    CopyOptions options;

    bool operator==(const CopyHeader&) const = default;
};

// What a statement that starts with COPY is.
struct CopyStatement {
    enum class Kind {
        // No COPY FROM STDIN: no data follows it (COPY ... TO, FROM a file, not COPY at all).
        notCopyFromStdin,
        // A well-formed beginning without its closing semicolon: the statement goes on.
        incomplete,
        // Data lines follow, read as `header` says.
        dataBlock,
        // Data lines follow, but in a form this reader cannot read (`problem` says why).
        unsupported,
    };

    Kind kind = Kind::notCopyFromStdin;
    CopyHeader header;
    std::string problem;
};

// Reads the statement text (one or more lines, leading blanks allowed).
CopyStatement readCopyStatement(std::string_view text);

// `line` is the header line; absent when it is no complete COPY FROM STDIN with a column list
// in a form this reader supports.
std::optional<CopyHeader> parseCopyHeader(std::string_view line);

}  // namespace veilbrook::PostgresStreamEngine
