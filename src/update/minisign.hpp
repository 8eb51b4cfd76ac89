#pragma once
// Minisign public keys and signatures (Ed25519): decoding their base64 text forms, checking the
// configured key at start-up with the same decoder, and checking a package against the key. Both
// the prehashed form ("ED", over the BLAKE2b-512 hash of the package) and the legacy form ("Ed",
// over the package itself) are accepted; the global signature binds the trusted comment to the
// signature.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace update {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<uint8_t, 64> global_signature{};
};

// Each gives the decoded value or the text of what is wrong with it.
std::variant<PublicKey, std::string> decode_public_key(std::string_view base64_text);
std::variant<Signature, std::string> decode_signature(std::string_view base64_text);

// Empty when `pubkey` is a sound update key, one that decode_public_key reads, as minisign writes
// it: a comment line ending in the key id (1 to 16 hexadecimal digits after a space; minisign
// leaves out leading zeros), the key line of an Ed25519 key ("Ed") and nothing after it but line
// ends; otherwise what is wrong with it. The configure step's check (cmake/update-key.cmake)
// gives the same verdict on every key.
std::string check_minisign_pubkey(std::string_view pubkey);

// Empty when the whole file open at `fd` (read from its start) and the trusted comment hold under
// the key; the key ids are compared first. A prehashed signature is checked with a small buffer
// whatever the file's size; a legacy one needs the file mapped whole.
std::string verify_signature(const PublicKey& key, const Signature& sig, int fd);

// The "version:" field of a trusted comment (fields are separated by TAB), if it has one.
std::optional<std::string> signed_version(const std::string& trusted_comment);

// Empty when the trusted comment names the version that the manifest announced (a leading "v" on
// either is no part of it); otherwise the text that says the two differ, or that the signature
// names no version (no "version:" field, or an empty one).
std::string check_signed_version(const std::string& trusted_comment, const std::string& announced_version);

inline constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr const char* kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";
inline constexpr const char* kDifferentKey = "The signature was created with a different key than the one provided";
inline constexpr const char* kVerificationFailed = "The signature verification failed";

}  // namespace update
