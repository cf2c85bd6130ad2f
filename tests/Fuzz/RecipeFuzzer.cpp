// The recipe reader over any bytes.
//
// Properties:
//   - reading throws nothing but RecipeDecodingError;
//   - a recipe it accepts writes out and reads back as the same recipe, and writing that again
//     gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "Models/ScrubRecipe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veilbrook;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<ScrubRecipe> recipe;
    try {
        recipe = ScrubRecipe::fromJSON(text);
    } catch (const RecipeDecodingError&) {
        return 0;
    }
    const std::string written = recipe->toJSON();
    std::optional<ScrubRecipe> again;
    try {
        again = ScrubRecipe::fromJSON(written);
    } catch (const RecipeDecodingError& error) {
        fuzz::fail("a written recipe reads back", std::string(error.what()) + "\n" + fuzz::printable(written));
    }
    fuzz::check(*again == *recipe, "a recipe round-trips through toJSON and fromJSON", fuzz::printable(written));
    fuzz::check(again->toJSON() == written, "writing a recipe twice gives the same bytes");
    return 0;
}
