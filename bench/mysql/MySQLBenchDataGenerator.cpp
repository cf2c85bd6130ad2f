#include "MySQLBenchDataGenerator.h"

#include <charconv>
#include <string>

#include "Engines/BufferedFileWriter.h"

namespace veilbrook::bench {

namespace {

// mariadb-dump's default net_buffer_length: an extended INSERT line ends once it reaches this.
constexpr std::size_t insertLineBytes = 1046528;

constexpr std::array<std::string_view, 12> firstNames{"Ann",    "Bob",  "Chiara", "Dmitri", "Eve",   "Fatima",
                                                      "Gustav", "Hana", "Ilse",   "José",   "Kwame", "Zoë"};
// Already escaped as mariadb-dump writes them.
constexpr std::array<std::string_view, 10> lastNames{"Smith", "Müller", "O\\'Brien", "Rossi",  "Tanaka",
                                                     "Novak", "García", "Olsen",     "Dubois", "Kowalski"};
constexpr std::array<std::string_view, 6> cities{"Springfield", "Zürich", "Lagos", "Osaka", "Porto", "Tromsø"};
constexpr std::array<std::string_view, 5> countries{"US", "CH", "NG", "JP", "PT"};
constexpr std::array<std::string_view, 3> statuses{"active", "suspended", "closed"};
constexpr std::array<std::string_view, 5> notes{"NULL", "''", "'prefers email'", "'\\\"VIP\\\", call first'",
                                                "'moved 2021\\nnew address: Hauptstraße 5'"};

constexpr std::string_view header =
    "/*M!999999\\- enable the sandbox mode */ \n"
    "-- MariaDB dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)\n"
    "--\n"
    "-- Host: localhost    Database: shop\n"
    "-- ------------------------------------------------------\n"
    "\n"
    "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
    "/*!40101 SET NAMES utf8mb4 */;\n"
    "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\n"
    "\n"
    "DROP TABLE IF EXISTS `customers`;\n"
    "CREATE TABLE `customers` (\n"
    "  `id` bigint(20) NOT NULL AUTO_INCREMENT,\n"
    "  `customer_uuid` char(36) NOT NULL,\n"
    "  `email` varchar(255) NOT NULL,\n"
    "  `full_name` varchar(200) NOT NULL,\n"
    "  `phone` varchar(40) DEFAULT NULL,\n"
    "  `city` varchar(100) DEFAULT NULL,\n"
    "  `country` char(2) DEFAULT NULL,\n"
    "  `created_at` datetime NOT NULL,\n"
    "  `updated_at` datetime NOT NULL,\n"
    "  `status` varchar(20) NOT NULL,\n"
    "  `balance` decimal(12,2) NOT NULL,\n"
    "  `note` text DEFAULT NULL,\n"
    "  PRIMARY KEY (`id`),\n"
    "  KEY `idx_email` (`email`)\n"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;\n"
    "\n"
    "LOCK TABLES `customers` WRITE;\n"
    "/*!40000 ALTER TABLE `customers` DISABLE KEYS */;\n";

constexpr std::string_view footer =
    "/*!40000 ALTER TABLE `customers` ENABLE KEYS */;\n"
    "UNLOCK TABLES;\n"
    "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\n"
    "\n"
    "-- Dump completed\n";

// xorshift64*: fast and good enough to keep every value distinct in practice.
class Random {
public:
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    template <std::size_t N>
    std::string_view pick(const std::array<std::string_view, N>& values) {
        return values[next() % N];
    }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

void appendNumber(std::string& out, std::uint64_t value, int minimumDigits = 1) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    for (int pad = minimumDigits - static_cast<int>(end - digits.data()); pad > 0; --pad) out.push_back('0');
    out.append(digits.data(), end);
}

void appendHex(std::string& out, std::uint64_t value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(hex[(value >> shift) & 0xF]);
}

void appendDateTime(std::string& out, Random& random) {
    out.push_back('\'');
    appendNumber(out, 2015 + random.next() % 10);
    out.push_back('-');
    appendNumber(out, 1 + random.next() % 12, 2);
    out.push_back('-');
    appendNumber(out, 1 + random.next() % 28, 2);
    out.push_back(' ');
    appendNumber(out, random.next() % 24, 2);
    out.push_back(':');
    appendNumber(out, random.next() % 60, 2);
    out.push_back(':');
    appendNumber(out, random.next() % 60, 2);
    out.push_back('\'');
}

void appendTuple(std::string& line, std::int64_t id, Random& random) {
    const std::string_view first = firstNames[random.next() % firstNames.size()];
    const std::string_view last = random.pick(lastNames);
    line.push_back('(');
    appendNumber(line, static_cast<std::uint64_t>(id));
    line.append(",'");
    appendHex(line, random.next(), 8);
    line.push_back('-');
    appendHex(line, random.next(), 4);
    line.append("-4");
    appendHex(line, random.next(), 3);
    line.append("-a");
    appendHex(line, random.next(), 3);
    line.push_back('-');
    appendHex(line, random.next(), 12);
    line.append("','");
    for (const char c : first) line.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    line.push_back('.');
    appendNumber(line, random.next() % 100000);
    line.append("@example.com','");
    line.append(first);
    line.push_back(' ');
    line.append(last);
    line.append("',");
    if (random.next() % 10 == 0) {
        line.append("NULL");
    } else {
        line.append("'+1-");
        appendNumber(line, 200 + random.next() % 800);
        line.push_back('-');
        appendNumber(line, random.next() % 1000, 3);
        line.push_back('-');
        appendNumber(line, random.next() % 10000, 4);
        line.push_back('\'');
    }
    line.append(",'");
    line.append(random.pick(cities));
    line.append("','");
    line.append(random.pick(countries));
    line.append("',");
    appendDateTime(line, random);
    line.push_back(',');
    appendDateTime(line, random);
    line.append(",'");
    line.append(random.pick(statuses));
    line.append("',");
    appendNumber(line, random.next() % 100000);
    line.push_back('.');
    appendNumber(line, random.next() % 100, 2);
    line.push_back(',');
    line.append(random.pick(notes));
    line.push_back(')');
}

}  // namespace

GeneratedDump writeCustomerDump(const std::filesystem::path& path, std::int64_t minimumBytes) {
    BufferedFileWriter writer(path, BufferedFileWriter::defaultFlushThreshold);
    writer.write(header);
    Random random;
    std::string line;
    std::int64_t rows = 0;
    while (writer.bytesWritten() < minimumBytes) {
        line.assign("INSERT INTO `customers` VALUES ");
        bool first = true;
        while (line.size() < insertLineBytes) {
            if (!first) line.push_back(',');
            first = false;
            appendTuple(line, ++rows, random);
        }
        line.append(";\n");
        writer.write(line);
    }
    writer.write(footer);
    writer.close();
    return {writer.bytesWritten(), rows};
}

}  // namespace veilbrook::bench
