#pragma once

// The PostgreSQL client tools (psql, pg_dump) run against the throwaway cluster that
// tests/Integration/start-postgres.sh started and announced in VEILBROOK_PG_HOST and
// VEILBROOK_PG_PORT. Commands are built only from names and paths the tests themselves choose;
// paths are shell-quoted all the same.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Engines/PostgresCopyFormat.h"

namespace veilbrook::testing::postgres {

inline std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

struct CommandResult {
    int exitStatus = -1;
    // Standard output, and standard error too where the command merged it.
    std::string output;
};

// Runs a command through the shell and collects its standard output.
inline CommandResult runCommand(const std::string& command) {
    CommandResult result;
    const auto closePipe = [](FILE* pipe) { return ::pclose(pipe); };
    std::unique_ptr<FILE, decltype(closePipe)> pipe(::popen(command.c_str(), "r"), closePipe);
    if (!pipe) return result;
    std::array<char, 65536> buffer{};
    std::size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) result.output.append(buffer.data(), count);
    const int status = ::pclose(pipe.release());
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class PostgresTestCluster {
public:
    // Absent when the cluster has not been announced (the test then skips).
    static std::optional<PostgresTestCluster> fromEnvironment() {
        const char* host = std::getenv("VEILBROOK_PG_HOST");
        const char* port = std::getenv("VEILBROOK_PG_PORT");
        if (host == nullptr || port == nullptr || *host == '\0' || *port == '\0') return std::nullopt;
        return PostgresTestCluster(host, port);
    }

    static constexpr std::string_view skipMessage =
        "VEILBROOK_PG_HOST / VEILBROOK_PG_PORT not set: start a cluster with "
        "tests/Integration/start-postgres.sh STATE_DIR and export the two lines it prints";

    // A database name no other test run uses.
    static std::string uniqueDatabaseName(std::string_view purpose) {
        static std::atomic<int> counter{0};
        return "vb_" + std::string(purpose) + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    }

    // Runs an SQL script; stops at the first error unless told to go on, as a restore of a
    // whole cluster's dump into a cluster that has its roles must. Output holds stdout and stderr.
    CommandResult runScript(std::string_view database, const std::filesystem::path& script,
                            bool stopAtFirstError = true) const {
        return runCommand("psql -X -q -v ON_ERROR_STOP=" + std::string(stopAtFirstError ? "1 " : "0 ") +
                          connection(database) + " -f " + shellQuoted(script.string()) + " 2>&1");
    }

    CommandResult execute(std::string_view database, std::string_view sql) const {
        return runCommand("psql -X -q -v ON_ERROR_STOP=1 " + connection(database) + " -c " + shellQuoted(sql) +
                          " 2>&1");
    }

    // pg_dump in plain format with `options` (e.g. "--inserts") into `output`.
    CommandResult dump(std::string_view database, std::string_view options, const std::filesystem::path& output) const {
        return runCommand("pg_dump " + std::string(options) + " " + connection(database) + " -f " +
                          shellQuoted(output.string()) + " 2>&1");
    }

    // pg_dumpall of the whole cluster with `options` (e.g. --exclude-database patterns).
    CommandResult dumpAll(std::string_view options, const std::filesystem::path& output) const {
        return runCommand("pg_dumpall " + std::string(options) + " -h " + shellQuoted(host_) + " -p " +
                          shellQuoted(port_) + " -U postgres -l postgres -f " + shellQuoted(output.string()) + " 2>&1");
    }

    // The rows of a query, read through COPY's text format; errors go to the test's stderr
    // and fail the test.
    std::vector<std::vector<OptionalText>> rows(std::string_view database, std::string_view query) const {
        const CommandResult result =
            runCommand("psql -X -q -v ON_ERROR_STOP=1 " + connection(database) + " -c " +
                       shellQuoted("COPY (" + std::string(query) + ") TO STDOUT"));
        EXPECT_EQ(result.exitStatus, 0) << query;
        std::vector<std::vector<OptionalText>> rows;
        std::size_t start = 0;
        while (start < result.output.size()) {
            std::size_t end = result.output.find('\n', start);
            if (end == std::string::npos) end = result.output.size();
            rows.push_back(PostgresStreamEngine::parseCopyRow(
                std::string_view(result.output).substr(start, end - start), 0));
            start = end + 1;
        }
        return rows;
    }

    std::string scalar(std::string_view database, std::string_view query) const {
        const auto result = rows(database, query);
        if (result.size() != 1 || result[0].size() != 1 || !result[0][0]) {
            ADD_FAILURE() << "not one value: " << query;
            return {};
        }
        return *result[0][0];
    }

    // `options` follow TEMPLATE template0, e.g. ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C'.
    void createDatabase(std::string_view name, std::string_view options = {}) const {
        const CommandResult result = execute(
            "postgres", "CREATE DATABASE " + std::string(name) + " TEMPLATE template0 " + std::string(options));
        ASSERT_EQ(result.exitStatus, 0) << result.output;
    }

    void dropDatabase(std::string_view name) const {
        const CommandResult result =
            execute("postgres", "DROP DATABASE IF EXISTS " + std::string(name) + " WITH (FORCE)");
        EXPECT_EQ(result.exitStatus, 0) << result.output;
    }

private:
    PostgresTestCluster(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {}

    std::string connection(std::string_view database) const {
        return "-h " + shellQuoted(host_) + " -p " + shellQuoted(port_) + " -U postgres -d " + shellQuoted(database);
    }

    std::string host_;
    std::string port_;
};

// A database created for one test and dropped when it ends, however it ends.
class ScopedDatabase {
public:
    ScopedDatabase(const PostgresTestCluster& cluster, std::string name, std::string_view options = {})
        : cluster_(cluster), name_(std::move(name)) {
        cluster_.dropDatabase(name_);
        cluster_.createDatabase(name_, options);
    }
    ~ScopedDatabase() { cluster_.dropDatabase(name_); }
    ScopedDatabase(const ScopedDatabase&) = delete;
    ScopedDatabase& operator=(const ScopedDatabase&) = delete;

    const std::string& name() const noexcept { return name_; }

private:
    const PostgresTestCluster& cluster_;
    std::string name_;
};

}  // namespace veilbrook::testing::postgres
