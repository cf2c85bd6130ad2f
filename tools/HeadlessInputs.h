#pragma once

// The two files the runner reads besides the dump: a recipe and a salt.

#include <filesystem>
#include <string>
#include <string_view>

#include "Models/ScrubRecipe.h"

namespace veilbrook::headless {

// Throws VeilbrookError::invalidRecipe when the file cannot be read or decoded.
ScrubRecipe readRecipeFile(const std::filesystem::path& path);

// The whole file ("-": standard input) without one trailing line break (LF or CR LF).
// Throws std::filesystem::filesystem_error when the file cannot be read, and
// std::invalid_argument when the salt is empty or blank.
std::string readSaltFile(const std::filesystem::path& path);

// Throws std::invalid_argument naming `source` when the salt is empty or only white space:
// fakes keyed with it could be recomputed by anyone.
void refuseBlankSalt(std::string_view salt, std::string_view source);

}  // namespace veilbrook::headless
