#include "update/minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/core/outside_input.hpp"
#include "update/installer.hpp"
#include "update/version.hpp"

namespace update {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The bytes of standard base64 text, or nothing with the decoder's description in `error`.
std::optional<std::string> base64_to_bytes(std::string_view text, std::string& error) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    size_t offset = end ? static_cast<size_t>(end - text.data()) : 0;
    error = "Invalid base64 text at offset " + std::to_string(offset);
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

// The outer layer shared by keys and signatures: base64 of UTF-8 text. The text, or nothing with
// what is wrong in `error`; `not_text` tells that the base64 held but its bytes are not UTF-8.
std::optional<std::string> file_text(std::string_view base64_text, std::string& error, bool& not_text) {
  not_text = false;
  auto decoded = base64_to_bytes(base64_text, error);
  if (!decoded) return std::nullopt;
  if (!valid_utf8(*decoded)) {
    not_text = true;
    error = "The value " + std::string(base64_text) +
            " could not be decoded as text; a signature or key must be the contents of the file that minisign made, "
            "encoded as base64";
    return std::nullopt;
  }
  return decoded;
}

// The text's lines: split at each "\n", without a "\r" that ends one; a last "\n" ends the last line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return lines;
}

std::variant<std::vector<std::string>, std::string> text_lines(std::string_view base64_text) {
  std::string error;
  bool not_text;
  auto text = file_text(base64_text, error, not_text);
  if (!text) return error;
  return split_lines(*text);
}

bool decode_bytes(const std::string& b64, size_t want, std::string& out) {
  std::string error;
  auto decoded = base64_to_bytes(b64, error);
  if (!decoded) return false;
  out = std::move(*decoded);
  return out.size() == want;
}

// A public key file read the one way that both the install's signature check and the check of the
// configured key at start-up read it. Each layer is read only when the ones before it held.
struct KeyReading {
  enum class Fault { kNone, kBase64, kText, kEncoding, kAlgorithm } fault = Fault::kNone;
  std::string error;  // the decoder's description of the fault
  std::string text;   // the file (from kEncoding on)
  std::vector<std::string> lines;
  std::string algorithm;  // the record's first two bytes (kAlgorithm and kNone)
  PublicKey key;
};

KeyReading read_public_key(std::string_view base64_text) {
  using Fault = KeyReading::Fault;
  KeyReading r;
  bool not_text;
  auto text = file_text(base64_text, r.error, not_text);
  if (!text) {
    r.fault = not_text ? Fault::kText : Fault::kBase64;
    return r;
  }
  r.text = std::move(*text);
  r.lines = split_lines(r.text);
  std::string raw;
  if (r.lines.size() < 2 || !decode_bytes(r.lines[1], 42, raw)) {
    r.fault = Fault::kEncoding;
    r.error = kInvalidEncoding;
    return r;
  }
  r.algorithm = raw.substr(0, 2);
  if (raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D')) {
    r.fault = Fault::kAlgorithm;
    r.error = kUnsupportedAlgorithm;
    return r;
  }
  std::memcpy(r.key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(r.key.key.data(), raw.data() + 10, 32);
  return r;
}

}  // namespace

std::variant<PublicKey, std::string> decode_public_key(std::string_view base64_text) {
  KeyReading r = read_public_key(base64_text);
  if (r.fault != KeyReading::Fault::kNone) return r.error;
  return r.key;
}

std::string check_minisign_pubkey(std::string_view pubkey) {
  using Fault = KeyReading::Fault;
  KeyReading r = read_public_key(pubkey);
  if (r.fault == Fault::kBase64) return "the update key is not base64";
  if (r.fault == Fault::kText) return "the update key is not UTF-8 text";
  size_t nl = r.text.find('\n');
  if (nl == std::string::npos) return "the update key has no key line";
  // The comment line, as written (a "\r" before its line end is not a digit), ends in the key id:
  // 1 to 16 hexadecimal digits after a space. minisign writes the id without leading zeros, so one
  // key in sixteen is a character shorter; nothing here counts the length.
  std::string_view comment = std::string_view(r.text).substr(0, nl);
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
  size_t digits = 0;
  while (digits < comment.size() && hex(comment[comment.size() - 1 - digits])) ++digits;
  if (digits == 0 || digits > 16 || digits == comment.size() || comment[comment.size() - 1 - digits] != ' ')
    return "the update key's comment names no key id";
  if (r.fault == Fault::kEncoding) return "the update key's key line is not 42 bytes";
  for (size_t i = 2; i < r.lines.size(); ++i)
    if (!r.lines[i].empty()) return "the update key has a line after its key line";
  if (r.algorithm != "Ed") return "the update key is not an Ed25519 minisign key";
  return {};
}

std::variant<Signature, std::string> decode_signature(std::string_view base64_text) {
  auto lines = text_lines(base64_text);
  if (auto* err = std::get_if<std::string>(&lines)) return *err;
  auto& l = std::get<0>(lines);
  if (l.size() < 4) return std::string(kInvalidEncoding);
  std::string raw;
  if (!decode_bytes(l[1], 74, raw)) return std::string(kInvalidEncoding);
  Signature s;
  if (raw[0] == 'E' && raw[1] == 'D') s.prehashed = true;
  else if (raw[0] == 'E' && raw[1] == 'd') s.prehashed = false;
  else return std::string(kUnsupportedAlgorithm);
  std::memcpy(s.key_id.data(), raw.data() + 2, 8);
  std::memcpy(s.signature.data(), raw.data() + 10, 64);
  if (l[2].rfind(kTrustedPrefix, 0) != 0) return std::string(kInvalidEncoding);
  s.trusted_comment = l[2].substr(kTrustedPrefix.size());
  std::string global;
  if (!decode_bytes(l[3], 64, global)) return std::string(kInvalidEncoding);
  std::memcpy(s.global_signature.data(), global.data(), 64);
  return s;
}

namespace {

// The global signature binds the trusted comment to the signature; checked once the data held.
std::string verify_global(const PublicKey& key, const Signature& sig) {
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return kVerificationFailed;
  return {};
}

bool verify_detached(const Signature& sig, const PublicKey& key, const unsigned char* msg, size_t len) {
  return crypto_sign_verify_detached(sig.signature.data(), msg, len, key.key.data()) == 0;
}

}  // namespace

std::string verify_signature(const PublicKey& key, const Signature& sig, int fd) {
  if (sig.key_id != key.key_id) return kDifferentKey;
  if (sodium_init() < 0) return "libsodium could not be initialised";
  auto read_failed = [](int err) { return "cannot read the downloaded package: " + os_error_text(err); };
  bool ok;
  if (sig.prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buf(64 * 1024);
    off_t at = 0;
    for (;;) {
      ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return read_failed(errno);
      if (n == 0) break;
      crypto_generichash_update(&state, buf.data(), static_cast<size_t>(n));
      at += n;
    }
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);
    ok = verify_detached(sig, key, hash, sizeof hash);
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return read_failed(errno);
    size_t len = static_cast<size_t>(st.st_size);
    if (len == 0) {
      ok = verify_detached(sig, key, nullptr, 0);
    } else {
      void* map = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map == MAP_FAILED) return read_failed(errno);
      ::madvise(map, len, MADV_SEQUENTIAL);
      ok = verify_detached(sig, key, static_cast<const unsigned char*>(map), len);
      ::munmap(map, len);
    }
  }
  if (!ok) return kVerificationFailed;
  return verify_global(key, sig);
}

std::optional<std::string> signed_version(const std::string& trusted_comment) {
  size_t pos = 0;
  for (;;) {
    size_t tab = trusted_comment.find('\t', pos);
    std::string field = trusted_comment.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos);
    if (field.rfind("version:", 0) == 0) return field.substr(8);
    if (tab == std::string::npos) return std::nullopt;
    pos = tab + 1;
  }
}

std::string check_signed_version(const std::string& trusted_comment, const std::string& announced) {
  // A signature that names no version binds the package to none: accepted, it could be offered
  // again as any version, an older release as a newer one included.
  auto signed_text = signed_version(trusted_comment);
  if (!signed_text || signed_text->empty())
    return "The update's signature names no version, so it cannot be matched with version " +
           host::quoted_prefix(announced) +
           " that the update endpoint announced. Only a package signed for the version announced is installed.";
  auto strip_v = [](std::string s) {
    s.erase(0, s.find_first_not_of('v'));
    return s;
  };
  auto a = try_parse_version(strip_v(*signed_text));
  auto b = try_parse_version(strip_v(announced));
  bool same;
  if (a && b)
    same = a->major == b->major && a->minor == b->minor && a->patch == b->patch && a->pre_release == b->pre_release &&
           a->build == b->build;
  else
    same = *signed_text == announced;
  if (same) return {};
  return "The update was signed for version " + host::quoted_prefix(*signed_text) +
         " but the update endpoint announced version " + host::quoted_prefix(announced) +
         ". The endpoint response may have been tampered with to force installing a different release.";
}

}  // namespace update
