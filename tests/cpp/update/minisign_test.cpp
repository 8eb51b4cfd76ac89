/*
 * Tests of checking update packages against minisign signatures: decoding the configured public
 * key and the manifest's signature text, verifying the package read from a file descriptor, and
 * matching the version in the signature's trusted comment against the one the update endpoint
 * announced. Keys and signatures come from the shared Lab, which signs with key "a" or "b",
 * prehashed or in the legacy form. Signature files are passed around as base64 of their text, so
 * the helpers decode them, pick or rewrite a line, and encode again. Each check gives "" when it
 * holds, otherwise the error of the first step that fails.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "update/minisign.hpp"
#include "update_lab.hpp"

namespace {

using update_test::base64;
using update_test::Lab;
using update_test::unbase64;

// The verdict on `data` as a file, read from its descriptor as a download is checked.
std::string verify_as_file(const update::PublicKey& key, const update::Signature& sig, const std::string& data) {
  // Every call writes the same file in the lab's folder, overwriting the previous data.
  std::string path = Lab::get().dir + "/verified-from-file";
  update_test::write_file(path, data);
  int fd = ::open(path.c_str(), O_RDONLY);
  std::string verdict = update::verify_signature(key, sig, fd);
  ::close(fd);
  return verdict;
}

// The text of checking `data` against the configured key and the manifest's signature text,
// "" when it holds.
std::string check(const std::string& pubkey, const std::string& sig_b64, const std::string& data,
                  const std::string& announced = "1.0.9") {
  // Each decoding yields either a value or an error text. The first error met is returned, and the
  // later steps are skipped.
  auto key = update::decode_public_key(pubkey);
  if (auto* e = std::get_if<std::string>(&key)) return *e;
  auto sig = update::decode_signature(sig_b64);
  if (auto* e = std::get_if<std::string>(&sig)) return *e;
  if (auto e = verify_as_file(std::get<0>(key), std::get<0>(sig), data); !e.empty()) return e;
  // The version is checked only after the signature verifies, so an edited trusted comment reports
  // a verification failure instead.
  return update::check_signed_version(std::get<0>(sig).trusted_comment, announced);
}

// Rewrites line `n` (0-based) of a signature file given as base64.
std::string with_line(const std::string& sig_b64, size_t n, const std::string& line) {
  // Every line, including one appended past the end, is written back with "\n". A text lacking a
  // final newline therefore gains one.
  std::string text = unbase64(sig_b64);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // When no newline is left, the length npos - pos takes the rest of the text.
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  if (n < lines.size()) lines[n] = line;
  else lines.push_back(line);
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return base64(out);
}

// Line n, counted from 0, without its newline.
std::string line_of(const std::string& sig_b64, size_t n) {
  std::string text = unbase64(sig_b64);
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) pos = text.find('\n', pos) + 1;
  return text.substr(pos, text.find('\n', pos) - pos);
}

TEST(Minisign, PackagesAgainstTheConfiguredKey) {
  Lab& lab = Lab::get();
  const std::string pkg = "the package bytes\x01\x02\x03";
  const std::string tc = "timestamp:1\tfile:mervolant\tversion:1.0.9";
  const std::string good = lab.sign(pkg, "a", tc);
  const std::string legacy = lab.sign(pkg, "a", tc, true);
  const std::string by_b = lab.sign(pkg, "b", tc);
  // Key b's signature carrying key a's id: the id check passes, the signature does not.
  std::string raw = unbase64(line_of(by_b, 1));
  std::string a_id = unbase64(line_of(base64(update_test::read_file(lab.dir + "/a.pub")), 1)).substr(2, 8);
  raw.replace(2, 8, a_id);
  const std::string b_as_a = with_line(by_b, 1, base64(raw));
  std::string tampered = pkg;
  // Flips the lowest bit of a single byte.
  tampered[3] ^= 0x01;
  // Larger than the buffer a file is read with, and not a multiple of it.
  std::string big(200 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
  const std::string big_good = lab.sign(big, "a", tc);
  const std::string big_legacy = lab.sign(big, "a", tc, true);
  std::string big_tampered = big;
  // The changed byte sits 150 KiB in, away from both the start and the end of the file.
  big_tampered[150 * 1024] ^= 0x01;

  struct Case {
    const char* what;
    std::string pubkey, sig, data, announced, expect;
  };
  const std::string pub = lab.pubkey("a");
  // The order of checks shows in the expected errors. Base64 errors give the offset of the first
  // bad character: the space at 3 in "not base64!", and 0 in "%%%%". An unknown algorithm is
  // refused before any key id comparison. A differing id gives kDifferentKey. Only with matching
  // ids is the signature itself checked, and that signature also covers the trusted comment, so
  // editing the comment fails verification.
  const Case cases[] = {
      {"prehashed signature", pub, good, pkg, "1.0.9", ""},
      {"legacy signature", pub, legacy, pkg, "1.0.9", ""},
      {"one byte changed", pub, good, tampered, "1.0.9", update::kVerificationFailed},
      {"legacy, one byte changed", pub, legacy, tampered, "1.0.9", update::kVerificationFailed},
      {"a package of several buffers", pub, big_good, big, "1.0.9", ""},
      {"legacy, a package of several buffers", pub, big_legacy, big, "1.0.9", ""},
      {"a byte changed past the first buffer", pub, big_good, big_tampered, "1.0.9", update::kVerificationFailed},
      {"legacy, a byte changed past the first buffer", pub, big_legacy, big_tampered, "1.0.9",
       update::kVerificationFailed},
      {"an empty package", pub, lab.sign("", "a", tc), "", "1.0.9", ""},
      {"legacy, an empty package", pub, lab.sign("", "a", tc, true), "", "1.0.9", ""},
      {"signed by another key", pub, by_b, pkg, "1.0.9", update::kDifferentKey},
      {"another key behind this key's id", pub, b_as_a, pkg, "1.0.9", update::kVerificationFailed},
      {"forged trusted comment", pub, with_line(good, 2, "trusted comment: timestamp:1\tversion:1.0.9\tx"), pkg,
       "1.0.9", update::kVerificationFailed},
      {"no trusted comment", pub, base64(line_of(good, 0) + "\n" + line_of(good, 1) + "\n"), pkg, "1.0.9",
       update::kInvalidEncoding},
      {"trusted comment without its prefix", pub, with_line(good, 2, "timestamp:1\tversion:1.0.9"), pkg, "1.0.9",
       update::kInvalidEncoding},
      {"signature not base64", pub, "not base64!", pkg, "1.0.9", "Invalid base64 text at offset 3"},
      {"signature line not base64", pub, with_line(good, 1, "@@@@"), pkg, "1.0.9", update::kInvalidEncoding},
      {"key not base64", "%%%%", good, pkg, "1.0.9", "Invalid base64 text at offset 0"},
      {"key of another algorithm", base64("untrusted comment: k\n" + base64("Xx" + std::string(40, 'k')) + "\n"),
       good, pkg, "1.0.9", update::kUnsupportedAlgorithm},
      {"signature of another algorithm", pub, with_line(good, 1, base64("Xd" + std::string(72, 's'))), pkg, "1.0.9",
       update::kUnsupportedAlgorithm},
      {"signed for another version", pub, good, pkg, "1.0.10",
       "The update was signed for version 1.0.9 but the update endpoint announced version 1.0.10. The endpoint "
       "response may have been tampered with to force installing a different release."},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.pubkey, c.sig, c.data, c.announced), c.expect) << c.what;

  // Text that is not UTF-8 is named as such, with the base64 it came from.
  std::string not_text = base64("untrusted comment\n\xff\xfe\n");
  std::string said = check(pub, not_text, pkg);
  EXPECT_NE(said.find(not_text), std::string::npos) << said;
  EXPECT_NE(said.find("could not be decoded as text"), std::string::npos) << said;
}

TEST(Minisign, SignedVersionRules) {
  struct Case {
    const char* comment;
    const char* announced;
    bool passes;
  };
  // "version:" counts only as a whole tab-separated field name, so "versions:" and "notversion:"
  // do not. A leading "v" on either side is ignored. Pre-release and build parts must match
  // exactly. Values that are not versions are compared as written.
  const Case cases[] = {
      {"timestamp:1\tfile:x\thashed", "1.0.9", false},  // minisign's own comment: no version
      {"", "1.0.9", false},
      {"version:", "1.0.9", false},
      {"timestamp:1\tversion:", "", false},            // empty is no version, even against an empty one
      {"versions:1.0.9", "1.0.9", false},
      {"version:1.0.9", "1.0.9", true},
      {"timestamp:1\tversion:v1.0.9", "1.0.9", true},
      {"version:1.0.9", "v1.0.9", true},
      {"version:1.0.10", "1.0.9", false},
      {"version:1.0.9-rc.1", "1.0.9", false},
      {"version:1.0.9+b1", "1.0.9+b2", false},
      {"file:x\tversion:latest", "latest", true},    // texts compared as written when not versions
      {"version:latest", "1.0.9", false},
      {"notversion:1.0.1\tversion:1.0.9", "1.0.9", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update::check_signed_version(c.comment, c.announced).empty(), c.passes) << c.comment;

  EXPECT_EQ(update::check_signed_version("timestamp:1\tfile:x", "9.9.9"),
            "The update's signature names no version, so it cannot be matched with version 9.9.9 that the update "
            "endpoint announced. Only a package signed for the version announced is installed.");
  // An empty version value gets the same answer as a comment with no version field.
  EXPECT_EQ(update::check_signed_version("version:", "9.9.9"), update::check_signed_version("file:x", "9.9.9"));
  // a version as long as a signature may carry is quoted by its prefix
  std::string said = update::check_signed_version("version:1.0." + std::string(5000, '9'), "1.0.9");
  EXPECT_EQ(said, "The update was signed for version 1.0." + std::string(76, '9') +
                      "\xE2\x80\xA6 but the update endpoint announced version 1.0.9. The endpoint response may have "
                      "been tampered with to force installing a different release.");
}

}  // namespace
