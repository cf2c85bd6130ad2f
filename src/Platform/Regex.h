#pragma once

// A compiled regular expression in ICU syntax, backed by
// PCRE2 (8-bit, JIT). The pattern is compiled once with UTF and UCP semantics and the ANY
// newline convention, so that `\d`, `\s`, `\w`, `\b` follow Unicode properties and a final `$`
// also matches just before one line terminator (LF, CR, CR LF, VT, FF, NEL, LS, PS) at the very
// end of the text, as in ICU. No other options are set: matching is case-sensitive and `^`/`$`
// refer to the whole text.
//
// Known differences from ICU that a pattern must spell out where they matter: PCRE2's `\s` also
// matches U+180E (ICU's is exactly \p{White_Space}); PCRE2's `\w`/`\b` take letters, numbers
// and "_" as word characters, while ICU's take [\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\u200C\u200D]
// and ICU's `\b` skips Grapheme_Extend and format characters; the Unicode versions may differ.
// With the ANY newline convention an unanchored search never starts between CR and LF.
//
// Matching expects text that is already valid UTF-8 (see utf8::ValidText) and does no further
// UTF check. A compiled Regex is immutable and may be used from any number of threads at once;
// each thread keeps its own match data.

#include <cstddef>
#include <string>
#include <string_view>

// PCRE2's compiled-pattern type (pcre2_code_8), declared here so that users need not include pcre2.h.
struct pcre2_real_code_8;

namespace veilbrook {

class Regex {
public:
    // Compiles `pattern`; throws std::invalid_argument with PCRE2's message when it is not valid.
    explicit Regex(std::string_view pattern);
    ~Regex();

    Regex(Regex&& other) noexcept;
    Regex& operator=(Regex&& other) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Whether the pattern matches anywhere in `validUtf8Text` (the search covers the whole
    // text). The text must be valid UTF-8. A matching error (such as a resource limit) counts
    // as no match; never throws.
    bool matches(std::string_view validUtf8Text) const noexcept;

    // Byte offsets [begin, end) of the first match in `validUtf8Text`, or begin == npos when
    // there is none. Same contract as `matches`.
    struct Range {
        std::size_t begin = std::string_view::npos;
        std::size_t end = std::string_view::npos;
        explicit operator bool() const noexcept { return begin != std::string_view::npos; }
    };
    Range firstMatch(std::string_view validUtf8Text) const noexcept;

    const std::string& pattern() const noexcept { return pattern_; }
    bool isJitCompiled() const noexcept { return jitCompiled_; }

private:
    std::string pattern_;
    pcre2_real_code_8* code_ = nullptr;
    bool jitCompiled_ = false;
};

}  // namespace veilbrook
