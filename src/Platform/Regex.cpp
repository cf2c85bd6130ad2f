#include "Platform/Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace veilbrook {

namespace {

struct CompileContextDeleter {
    void operator()(pcre2_compile_context* context) const noexcept { pcre2_compile_context_free(context); }
};

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};

// One match data block per thread, shared by every pattern: it holds room for the whole match
// only (one offset pair), which is all `matches` and `firstMatch` read. Match data may be used
// with any compiled pattern, so one per thread suffices.
pcre2_match_data* threadMatchData() noexcept {
    thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data{pcre2_match_data_create(1, nullptr)};
    return data.get();
}

std::string errorMessage(int errorCode) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(errorCode, buffer, sizeof buffer);
    if (length < 0) return "error " + std::to_string(errorCode);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace

Regex::Regex(std::string_view pattern) : pattern_(pattern) {
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context{pcre2_compile_context_create(nullptr)};
    if (!context) throw std::bad_alloc();
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);

    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), PCRE2_UTF | PCRE2_UCP,
                          &errorCode, &errorOffset, context.get());
    if (code_ == nullptr) {
        throw std::invalid_argument("Invalid regular expression at offset " + std::to_string(errorOffset) + ": " +
                                    errorMessage(errorCode) + " in \"" + pattern_ + "\"");
    }
    // Without JIT support (or when JIT compilation fails) pcre2_match uses the interpreter.
    jitCompiled_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0;
}

Regex::~Regex() {
    pcre2_code_free(code_);
}

Regex::Regex(Regex&& other) noexcept
    : pattern_(std::move(other.pattern_)),
      code_(std::exchange(other.code_, nullptr)),
      jitCompiled_(std::exchange(other.jitCompiled_, false)) {}

Regex& Regex::operator=(Regex&& other) noexcept {
    if (this != &other) {
        pcre2_code_free(code_);
        pattern_ = std::move(other.pattern_);
        code_ = std::exchange(other.code_, nullptr);
        jitCompiled_ = std::exchange(other.jitCompiled_, false);
    }
    return *this;
}

bool Regex::matches(std::string_view validUtf8Text) const noexcept {
    return static_cast<bool>(firstMatch(validUtf8Text));
}

Regex::Range Regex::firstMatch(std::string_view validUtf8Text) const noexcept {
    if (code_ == nullptr) return {};
    pcre2_match_data* data = threadMatchData();
    if (data == nullptr) return {};
    // pcre2_match runs the JIT code when the pattern was JIT-compiled. The text was made valid
    // once by the caller, so the UTF check is skipped. A data() of an empty view may be null;
    // PCRE2 accepts that only with a zero length, which it then is.
    static constexpr char empty[] = "";
    const char* subject = validUtf8Text.data() != nullptr ? validUtf8Text.data() : empty;
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject), validUtf8Text.size(), 0,
                               PCRE2_NO_UTF_CHECK, data, nullptr);
    // rc == 0 means the match succeeded but the offset vector was too small for the groups;
    // the whole match's pair is still set.
    if (rc < 0) return {};
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data);
    return Range{offsets[0], offsets[1]};
}

}  // namespace veilbrook
