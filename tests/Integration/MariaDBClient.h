#pragma once

// Runs the MariaDB command-line clients against the throwaway server that
// tests/Integration/start-mariadb.sh starts. The server's socket reaches the clients through
// MYSQL_UNIX_PORT, so no text from outside the test is ever placed in a command line; every
// command is built from fixed words, names the test chooses and paths of its own files.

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

namespace veilbrook::testing {

inline constexpr const char* mariaDBSocketVariable = "VEILBROOK_MARIADB_SOCKET";

class MariaDBClient {
public:
    struct Result {
        int exitCode = -1;
        std::string output;  // stdout, or stderr for the commands whose stdout goes to a file
    };

    // Absent when the socket variable is unset or empty.
    static std::optional<MariaDBClient> fromEnvironment() {
        const char* socket = std::getenv(mariaDBSocketVariable);
        if (socket == nullptr || *socket == '\0') return std::nullopt;
        ::setenv("MYSQL_UNIX_PORT", socket, 1);
        return MariaDBClient();
    }

    // A database name no other test or run uses.
    static std::string uniqueDatabaseName(std::string_view role) {
        static std::atomic<int> counter{0};
        return "veilbrook_it_" + std::string(role) + "_" + std::to_string(::getpid()) + "_" +
               std::to_string(counter++);
    }

    // Runs the SQL of `script` (in `database`, or none when empty); output is tab-separated rows
    // without a header, with special characters escaped.
    Result runScript(const std::filesystem::path& script, std::string_view database = {}) const {
        return run(std::string(client) + " --batch --skip-column-names " + std::string(database) + " < " +
                   shellQuoted(script) + " 2>&1");
    }

    Result dump(std::string_view database, std::string_view options, const std::filesystem::path& output) const {
        return run(std::string(dumper) + " " + std::string(options) + " " + std::string(database) + " 2>&1 > " +
                   shellQuoted(output));
    }

private:
    static constexpr std::string_view client = "mariadb --no-defaults --user=root --default-character-set=utf8mb4";
    static constexpr std::string_view dumper =
        "mariadb-dump --no-defaults --user=root --default-character-set=utf8mb4";

    MariaDBClient() = default;

    static std::string shellQuoted(const std::filesystem::path& path) {
        std::string quoted = "'";
        for (const char c : path.string()) {
            if (c == '\'') {
                quoted += "'\\''";
            } else {
                quoted += c;
            }
        }
        return quoted + "'";
    }

    static Result run(const std::string& command) {
        struct PipeCloser {
            void operator()(FILE* pipe) const noexcept { ::pclose(pipe); }
        };
        Result result;
        FILE* raw = ::popen(command.c_str(), "r");
        if (raw == nullptr) {
            result.output = "cannot start: " + command;
            return result;
        }
        std::unique_ptr<FILE, PipeCloser> pipe(raw);
        std::array<char, 65536> chunk{};
        while (const std::size_t count = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) {
            result.output.append(chunk.data(), count);
        }
        const int status = ::pclose(pipe.release());
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }
};

}  // namespace veilbrook::testing
