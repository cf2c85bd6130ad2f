// The low-level SHA-256 calls are deprecated in OpenSSL 3 but are the only API whose state can
// be copied by value, which is what makes a per-cell HMAC cheap and free of allocation.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Platform/Hmac.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace veilbrook {

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

HmacSha256::HmacSha256(const Sha256Digest& key) {
    // A 32-byte key is shorter than the 64-byte block, so it is used as is, padded with zeros.
    std::array<std::uint8_t, SHA256_CBLOCK> innerPad{};
    std::array<std::uint8_t, SHA256_CBLOCK> outerPad{};
    for (std::size_t i = 0; i < SHA256_CBLOCK; ++i) {
        const std::uint8_t keyByte = i < key.size() ? key[i] : 0;
        innerPad[i] = keyByte ^ 0x36;
        outerPad[i] = keyByte ^ 0x5c;
    }
    SHA256_Init(&inner_);
    SHA256_Update(&inner_, innerPad.data(), innerPad.size());
    SHA256_Init(&outer_);
    SHA256_Update(&outer_, outerPad.data(), outerPad.size());
    OPENSSL_cleanse(innerPad.data(), innerPad.size());
    OPENSSL_cleanse(outerPad.data(), outerPad.size());
}

namespace {

// SHA-256 closes a message with 0x80, zeros and the message's length in bits (big-endian, in
// the block's last eight bytes). After the 64-byte key block, an inner message of at most 55
// bytes and every 32-byte outer message fit one such final block, so each takes a single
// compression with no buffering through Update and Final.
constexpr std::size_t lengthFieldSize = 8;
constexpr std::size_t longestOneBlockMessage = SHA256_CBLOCK - 1 - lengthFieldSize;

using Block = std::array<unsigned char, SHA256_CBLOCK>;

// The message length in bits, counting the key block in front of it.
void storeLengthField(Block& block, std::size_t messageLength) noexcept {
    const std::uint64_t bits = __builtin_bswap64((SHA256_CBLOCK + std::uint64_t{messageLength}) * 8);
    std::memcpy(block.data() + SHA256_CBLOCK - lengthFieldSize, &bits, lengthFieldSize);
}

// The outer block after the inner digest: the end mark, zeros and the length field.
constexpr auto outerBlockTail = [] {
    std::array<unsigned char, SHA256_CBLOCK - SHA256_DIGEST_LENGTH> tail{};
    tail[0] = 0x80;
    constexpr std::uint64_t bits = (SHA256_CBLOCK + SHA256_DIGEST_LENGTH) * 8;
    for (std::size_t i = 0; i < lengthFieldSize; ++i) {
        tail[tail.size() - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    return tail;
}();

// Runs the final block on a copy of `keyed` and writes the digest to `digest`.
void hashFinalBlock(const SHA256_CTX& keyed, const Block& block, unsigned char* digest) noexcept {
    SHA256_CTX context = keyed;
    SHA256_Transform(&context, block.data());
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint32_t word = __builtin_bswap32(context.h[i]);
        std::memcpy(digest + 4 * i, &word, sizeof word);
    }
}

}  // namespace

Sha256Digest HmacSha256::digest(std::initializer_list<std::string_view> parts) const {
    std::size_t length = 0;
    for (std::string_view part : parts) length += part.size();

    Block block;
    if (length <= longestOneBlockMessage) {
        std::size_t at = 0;
        for (std::string_view part : parts) {
            if (part.empty()) continue;
            std::memcpy(block.data() + at, part.data(), part.size());
            at += part.size();
        }
        block[length] = 0x80;
        std::memset(block.data() + length + 1, 0, longestOneBlockMessage - length);
        storeLengthField(block, length);
        hashFinalBlock(inner_, block, block.data());
    } else {
        SHA256_CTX context = inner_;
        for (std::string_view part : parts) {
            SHA256_Update(&context, part.data(), part.size());
        }
        SHA256_Final(block.data(), &context);
    }
    // The inner digest now opens the outer message's only block.
    std::memcpy(block.data() + SHA256_DIGEST_LENGTH, outerBlockTail.data(), outerBlockTail.size());
    Sha256Digest result;
    hashFinalBlock(outer_, block, result.data());
    return result;
}

void fillSecureRandom(std::uint8_t* bytes, std::size_t size) {
    if (RAND_bytes(bytes, static_cast<int>(size)) != 1) {
        // Never hand out an unfilled buffer: a salt made from it would repeat on every run.
        std::fputs("veilbrook: the secure random source failed\n", stderr);
        std::abort();
    }
}

}  // namespace veilbrook
