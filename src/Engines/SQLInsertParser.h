#pragma once

// Splits an INSERT INTO ... VALUES statement into a verbatim prefix, the table, the optional
// column list, the value tuples and a verbatim suffix, and writes it back with the values of
// ruled columns replaced. Shared by the PostgreSQL and MySQL engines.
//
// The scan works on bytes: every delimiter is ASCII and UTF-8 continuation bytes never equal
// one. A parse holds views into the text it was given; the text must outlive the result.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Models/DumpModels.h"

namespace veilbrook {

class DeterministicScrubber;

struct SQLInsertParser {
    enum class Dialect { postgres, mysql };

    // One value of one tuple.
    struct SQLValue {
        // The value as written between its delimiters, surrounding white space trimmed; for a
        // quoted value the E or N prefix, the quotes, the raw contents and any cast suffix.
        std::string_view rawSQL;
        // An unquoted NULL in any letter case.
        bool isNull = false;
        // A single-quoted value (also with an E or N prefix).
        bool isQuotedString = false;
        // A postgres escape string: E or e directly before the opening quote.
        bool isPostgresEscapeString = false;
        // A national-character literal: N or n directly before the opening quote.
        bool isNationalString = false;
        // The quoted contents hold an escape or a doubled quote, so they differ from their
        // decoded text.
        bool contentsNeedDecoding = false;
        // Backslash escapes apply inside the quotes (mysql, or a postgres escape string).
        bool usesBackslashEscapes = false;
        // For a quoted value, whatever follows the closing quote within the value (a cast).
        std::string_view typeCastSuffix;
        // For a quoted value, its contents between the quotes as written, escapes undecoded.
        std::string_view quotedContents;

        // Decoded contents of a quoted value, the raw text of an unquoted one, absent for NULL.
        std::optional<std::string> unquotedString() const;
        // The same without allocating when nothing needs decoding: the view points into the
        // parsed text, or into `scratch` when escapes had to be decoded.
        std::optional<std::string_view> unquotedString(std::string& scratch) const;

        bool operator==(const SQLValue&) const = default;
    };

    // One tuple's place in `ParsedInsert::values`, with the line breaks around it that a
    // statement spread over several lines keeps.
    struct Tuple {
        std::size_t firstValue = 0;
        std::size_t valueCount = 0;
        // Only in a multi-line statement: the white space before "(" and after ")" when it
        // holds a line break (empty otherwise).
        std::string_view leadingBreak;
        std::string_view trailingBreak;

        bool operator==(const Tuple&) const = default;
    };

    struct ParsedInsert {
        // From the first character through VALUES and the blanks and tabs after it.
        std::string_view prefix;
        std::string table;
        std::optional<std::vector<std::string>> columns;
        // The column list as written, between its parentheses, that `columns` was read from: a
        // parse into the same result reads an equal list no further. Kept storage, no part of
        // the parse's value.
        struct ColumnListText {
            std::string text;
            bool operator==(const ColumnListText&) const noexcept { return true; }
        } columnListText;
        // The values of every tuple in written order; `tuples` cuts them into rows.
        std::vector<SQLValue> values;
        std::vector<Tuple> tuples;
        // What follows the tuple list (typically ";"), with the line terminator.
        std::string_view suffix;
        // The text ran out inside a tuple or right after a comma that calls for another tuple.
        bool isTupleListOpen = false;
        // The suffix follows a comma after the last tuple (as in "(1), ;"); the rebuild writes
        // that comma back, so the suffix never joins the tuple list.
        bool commaBeforeSuffix = false;
        // Parsed as a statement spread over several lines: layout breaks are kept on rebuild.
        bool keepsLineLayout = false;
        // An unquoted stretch of the tuple list opens a comment ("--", "/*", MySQL's "#"), which
        // the value scan does not read.
        bool holdsComment = false;

        std::size_t rowCount() const noexcept { return tuples.size(); }
        std::span<const SQLValue> row(std::size_t index) const noexcept {
            const Tuple& tuple = tuples[index];
            return std::span<const SQLValue>(values).subspan(tuple.firstValue, tuple.valueCount);
        }

        bool operator==(const ParsedInsert&) const = default;
    };

    struct RebuildCounts {
        std::int64_t tupleCount = 0;
        std::int64_t changedCount = 0;

        bool operator==(const RebuildCounts&) const = default;
    };

    // How a statement that writes table data starts, after blanks, in any letter case and with
    // any blanks between the words: INSERT [LOW_PRIORITY|DELAYED|HIGH_PRIORITY] [IGNORE] [INTO],
    // REPLACE [LOW_PRIORITY|DELAYED] [INTO], or LOAD DATA … INTO TABLE (never parsed: its rows
    // are not in the dump).
    struct DataStatementStart {
        enum class Kind { insert, replace, loadData };
        Kind kind = Kind::insert;
        // Where the target table's name starts.
        std::size_t nameOffset = 0;
    };
    static std::optional<DataStatementStart> findDataStatementStart(std::string_view text) noexcept;
    // The candidate test both engines use on a line that starts a statement.
    static bool isDataStatementStart(std::string_view text) noexcept { return findDataStatementStart(text).has_value(); }
    // The normalised name of the table a data statement writes to, read even when the rest of
    // the statement does not parse; absent when no name can be read. With `wholeWithin`, also
    // absent when the name may go on after the text (it runs to its end).
    static std::optional<std::string> readTargetTable(std::string_view statement, bool wholeWithin = false);
    // The same into `into`, reusing its storage; false (and `into` unspecified) when absent.
    static bool readTargetTable(std::string_view statement, bool wholeWithin, std::string& into);
    // How a data statement's start reads (`isStart`; the table as `readTargetTable(statement,
    // false, into)` reads it in `into` when `isNamed`) and the `reach` of that reading: any text
    // that starts with the same `reach` bytes reads to the same start and name. `reach` is 0 when
    // the reading may look further (LOAD DATA, a name or word running to the text's end).
    struct TargetReading {
        bool isStart = false;
        bool isNamed = false;
        std::size_t reach = 0;
    };
    static TargetReading readTargetTableWithReach(std::string_view statement, std::string& into);

    // A parse that the rebuild writes back completely: every tuple closed, no comment inside
    // the tuple list, and after the tuples only a clause (ON …, RETURNING …, AS …), the
    // terminator and comments. Anything else may hold rows the rebuild would copy unread.
    static bool isWellFormed(const ParsedInsert& parsed, Dialect dialect) noexcept;

    // What the copy of a statement whose values stay as written needs: its tuples counted, its
    // suffix and whether it is well formed, read with the parse's own value scan but without
    // collecting the values. Absent when the statement would not parse.
    struct TupleCount {
        std::size_t tupleCount = 0;
        std::string_view suffix;
        bool isTupleListOpen = false;
        bool isWellFormed = false;
    };
    static std::optional<TupleCount> countTuples(std::string_view text, Dialect dialect, bool multiLine);

    // The table and the column list of a statement `countTuples` counts (`multiLine` as given
    // there), into `into`; its values, tuples, prefix and suffix are left as they were. False
    // when `countTuples` would find no statement.
    static bool parseStatementHeader(std::string_view text, Dialect dialect, bool multiLine, ParsedInsert& into);

    // One line (with its terminator) holding a whole INSERT or REPLACE ... VALUES statement
    // with at least one tuple; absent otherwise.
    static std::optional<ParsedInsert> parseInsertLine(std::string_view line, Dialect dialect);
    // The same into `into`, reusing its storage; false (and `into` unspecified) when absent.
    static bool parseInsertLine(std::string_view line, Dialect dialect, ParsedInsert& into);

    // A statement gathered from several lines: VALUES may be followed by a line break, values
    // are trimmed of line breaks too, and the line breaks between tuples are kept on rebuild.
    static std::optional<ParsedInsert> parseInsertStatement(std::string_view text, Dialect dialect);
    static bool parseInsertStatement(std::string_view text, Dialect dialect, ParsedInsert& into);

    // Appends the rebuilt statement to `out`. `columnRules` is indexed by value position in a
    // tuple; a null entry or a position beyond the list leaves the value as written.
    static RebuildCounts rebuildInsertLine(const ParsedInsert& parsed, std::span<const ColumnRule* const> columnRules,
                                           const DeterministicScrubber& scrubber, Dialect dialect, std::string& out);

    // The same rebuild of a statement read as `parseInsertLine` (or with `multiLine` as
    // `parseInsertStatement`) reads it, parsing at most `tuplesPerSlice` tuples at a time into
    // `slice`, so that a statement of many thousand rows needs the parse of a few hundred.
    // Absent (and `out` as it was) when the statement does not parse.
    static std::optional<RebuildCounts> rewriteInSlices(std::string_view text, Dialect dialect, bool multiLine,
                                                        std::span<const ColumnRule* const> columnRules,
                                                        const DeterministicScrubber& scrubber, std::string& out,
                                                        ParsedInsert& slice, std::size_t tuplesPerSlice);

    static std::string quoteSQLString(std::string_view text, Dialect dialect, bool useEscapePrefix);

private:
    // The keyword VALUES plus the blanks and tabs after it.
    struct KeywordRange {
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    static bool parse(std::string_view text, Dialect dialect, bool multiLine, ParsedInsert& into);
    // Reads the statement start, the table and the column list of `text` (without its line
    // terminator) into `into` (only checks them when it is null); the keyword VALUES that ends
    // them, absent when they do not read.
    static std::optional<KeywordRange> readHeader(std::string_view text, Dialect dialect, bool multiLine,
                                                  ParsedInsert* into);
    static std::optional<KeywordRange> findValuesKeyword(std::string_view text, std::size_t from, Dialect dialect,
                                                         bool multiLine);
    // `header` runs from the target's name to the keyword VALUES; with a null `into` it is only
    // checked.
    static bool parseInsertHeader(std::string_view header, ParsedInsert* into);
    // Where a parse of the tuple list stopped: the suffix's start in the text or, at the end of a
    // slice, just past the comma after its last tuple.
    struct TupleListStop {
        std::size_t end = 0;
        bool isSliceEnd = false;
    };
    // Fills the values and tuples from `from` (0, or where the slice before ended), at most
    // `maxTuples` of them.
    static TupleListStop parseTupleList(std::string_view text, Dialect dialect, bool multiLine, ParsedInsert& into,
                                        std::size_t from = 0, std::size_t maxTuples = SIZE_MAX);
    // Writes the tuples of `parsed`, a comma between them; `rowsBefore` numbers the rows an
    // error names.
    static RebuildCounts appendTuples(const ParsedInsert& parsed, std::span<const ColumnRule* const> columnRules,
                                      const DeterministicScrubber& scrubber, Dialect dialect, std::string& out,
                                      std::int64_t rowsBefore);
    static void normalizeIdentifier(std::string_view name, std::string& out);
    // The text after the tuples: a clause (ON …, RETURNING …, AS …), the terminator and comments.
    static bool isWellFormedSuffix(std::string_view suffix, Dialect dialect) noexcept;
    static void appendQuotedSQLString(std::string& out, std::string_view text, Dialect dialect, bool useEscapePrefix);
};

}  // namespace veilbrook
