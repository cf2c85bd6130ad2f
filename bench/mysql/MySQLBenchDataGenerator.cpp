#include "MySQLBenchDataGenerator.h"

#include <array>
#include <string>
#include <string_view>

#include "Engines/BufferedFileWriter.h"
#include "SyntheticPeople.h"

namespace veilbrook::bench {

namespace {

// mariadb-dump's default net_buffer_length: an extended INSERT line ends once it reaches this.
constexpr std::size_t insertLineBytes = 1046528;

// The shared names with a non-ASCII and an escaped one in, as mariadb-dump writes them.
constexpr std::array<std::string_view, 12> mysqlFirstNames{"Ann",    "Bob",  "Chiara", "Dmitri", "Eve",   "Fatima",
                                                           "Gustav", "Hana", "Ilse",   "José",   "Kwame", "Zoë"};
constexpr std::array<std::string_view, 10> mysqlLastNames{"Smith", "Müller", "O\\'Brien", "Rossi",  "Tanaka",
                                                          "Novak", "García", "Olsen",     "Dubois", "Kowalski"};
constexpr std::array<std::string_view, 5> countries{"US", "CH", "NG", "JP", "PT"};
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

// mariadb-dump writes datetimes as quoted literals.
void appendQuotedDateTime(std::string& out, Random& random) {
    out.push_back('\'');
    appendDateTime(out, random);
    out.push_back('\'');
}

void appendTuple(std::string& line, std::int64_t id, Random& random) {
    const std::string_view first = random.pick(mysqlFirstNames);
    const std::string_view last = random.pick(mysqlLastNames);
    line.push_back('(');
    appendNumber(line, static_cast<std::uint64_t>(id));
    line.append(",'");
    appendUUID(line, random);
    line.append("','");
    appendEmail(line, first, random);
    line.append("','");
    line.append(first);
    line.push_back(' ');
    line.append(last);
    line.append("',");
    if (random.next() % 10 == 0) {
        line.append("NULL");
    } else {
        line.push_back('\'');
        appendPhone(line, random);
        line.push_back('\'');
    }
    line.append(",'");
    line.append(random.pick(cities));
    line.append("','");
    line.append(random.pick(countries));
    line.append("',");
    appendQuotedDateTime(line, random);
    line.push_back(',');
    appendQuotedDateTime(line, random);
    line.append(",'");
    line.append(random.pick(statuses));
    line.append("',");
    appendAmount(line, random);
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
