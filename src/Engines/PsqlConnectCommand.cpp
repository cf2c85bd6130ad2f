/*
 * Works out which database a psql connect line names, from that line alone. connectedDatabase
 * checks the command word, then has nextArgument unquote one argument at a time from a shrinking
 * view. An argument holding an equals sign goes on to dbnameOf, which walks its key=value pairs;
 * any other is the name itself.
 */
#include "Engines/PsqlConnectCommand.h"

#include "Engines/SQLTextScan.h"

namespace veilbrook::PostgresStreamEngine {

namespace {

using sqlscan::startsWithNoCase;

constexpr bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmedFront(std::string_view text) noexcept {
    std::size_t start = 0;
    while (start < text.size() && isBlank(text[start])) ++start;
    return text.substr(start);
}

// The next argument of a psql meta-command: a double-quoted word ("" is a quote) or a run of
// non-blank bytes; `rest` moves past it.
std::string nextArgument(std::string_view& rest) {
    rest = trimmedFront(rest);
    std::string word;
    if (!rest.empty() && rest.front() == '"') {
        std::size_t i = 1;
        while (i < rest.size()) {
            if (rest[i] == '"') {
                if (i + 1 < rest.size() && rest[i + 1] == '"') {
                    word.push_back('"');
                    i += 2;
                    continue;
                }
                // Steps past the closing quote so that the next call starts behind it; without
                // one, the word runs to the end of the input.
                ++i;
                break;
            }
            word.push_back(rest[i++]);
        }
        rest.remove_prefix(i);
        return word;
    }
    std::size_t i = 0;
    while (i < rest.size() && !isBlank(rest[i])) word.push_back(rest[i++]);
    rest.remove_prefix(i);
    return word;
}

// The dbname of a connection string ("dbname='my db' host=x"), or absent.
std::optional<std::string> dbnameOf(std::string_view connection) {
    std::size_t at = 0;
    while (at < connection.size()) {
        connection = trimmedFront(connection.substr(at));
        // Offsets count from the start of the view just shortened, so the old one must not carry
        // over.
        at = 0;
        const std::size_t equals = connection.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        std::string_view key = connection.substr(0, equals);
        while (!key.empty() && isBlank(key.back())) key.remove_suffix(1);
        std::size_t i = equals + 1;
        while (i < connection.size() && isBlank(connection[i])) ++i;
        std::string value;
        if (i < connection.size() && connection[i] == '\'') {
            for (++i; i < connection.size() && connection[i] != '\''; ++i) {
                if (connection[i] == '\\' && i + 1 < connection.size()) ++i;
                value.push_back(connection[i]);
            }
            // Skips the closing quote. If there is none, i ends one past the size, and the loop
            // condition stops before substr could throw.
            ++i;
        } else {
            while (i < connection.size() && !isBlank(connection[i])) value.push_back(connection[i++]);
        }
        if (key == "dbname") return value;
        at = i;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> connectedDatabase(std::string_view line) {
    std::string_view rest = trimmedFront(line);
    // The long form is tested first: \C is its prefix and would leave "onnect", which the blank
    // check below rejects.
    if (startsWithNoCase(rest, "\\CONNECT")) {
        rest.remove_prefix(8);
    } else if (startsWithNoCase(rest, "\\C")) {
        rest.remove_prefix(2);
    } else {
        return std::nullopt;
    }
    // A \copy line gets here with "opy" left and is turned away.
    if (!rest.empty() && !isBlank(rest.front())) return std::nullopt;
    std::string argument = nextArgument(rest);
    if (argument.starts_with("-reuse-previous")) argument = nextArgument(rest);
    if (argument.empty() || argument == "-") return std::nullopt;
    // With -reuse-previous=on "dbname='my db'", the second argument arrives without its double
    // quotes and yields my db.
    if (argument.find('=') != std::string::npos) return dbnameOf(argument);
    return argument;
}

}  // namespace veilbrook::PostgresStreamEngine
