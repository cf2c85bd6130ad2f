/*
 * Loads the recipe and the salt that accompany a scrub, reading each whole into memory. Recipe
 * failures of either kind, reading or decoding, leave as one error type, while a salt read failure
 * keeps its system error code and gains the path. A salt loses one line break and must then pass
 * the blank check before it is returned.
 */
#include "HeadlessInputs.h"

#include <exception>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "Models/VeilbrookError.h"
#include "Platform/FileDescriptor.h"
#include "Platform/Unicode.h"

namespace veilbrook::headless {

namespace {

// A read of 0 bytes marks the end of the file, so an empty file gives an empty string.
std::string readWholeFile(const std::filesystem::path& path) {
    FileDescriptor file = FileDescriptor::openForReading(path);
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const std::size_t count = file.readSome(chunk, sizeof chunk);
        if (count == 0) {
            return bytes;
        }
        bytes.append(chunk, count);
    }
}

}  // namespace

ScrubRecipe readRecipeFile(const std::filesystem::path& path) {
    try {
        return ScrubRecipe::fromJSON(readWholeFile(path));
    } catch (const std::exception& error) {
        throw VeilbrookError::invalidRecipe(error.what());
    }
}

std::string readSaltFile(const std::filesystem::path& path) {
    std::string salt;
    if (path == "-") {
        // Stream buffer iterators keep white space, which >> would skip.
        salt.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        try {
            salt = readWholeFile(path);
        } catch (const std::system_error& error) {
            // A read error names no path; say which file it was.
            throw std::filesystem::filesystem_error("cannot read salt file", path, error.code());
        }
    }
    // CR LF is tested first, or "abc\r\n" would keep its CR. "abc\n\n" loses only the last
    // newline.
    if (salt.ends_with("\r\n")) {
        salt.resize(salt.size() - 2);
    } else if (salt.ends_with('\n')) {
        salt.pop_back();
    }
    refuseBlankSalt(salt, path == "-" ? std::string("the salt read from standard input")
                                      : "the salt file \"" + path.string() + "\"");
    return salt;
}

void refuseBlankSalt(std::string_view salt, std::string_view source) {
    // Trimming serves the test only; the caller's salt keeps its surrounding spaces.
    if (unicode::trimWhitespaceAndNewlines(salt).empty()) {
        throw std::invalid_argument(std::string(source) +
                                    " is empty or blank; with a blank salt anyone could recompute the fakes");
    }
}

}  // namespace veilbrook::headless
