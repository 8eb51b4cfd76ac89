#pragma once
// What the update tests share: a throwaway folder with a test CA and a loopback HTTPS server
// certificate made by openssl, minisign key pairs made by minisign, and the tests' own HTTPS
// server (tests/support/update-server.js) serving that folder. Made once per test run; no key or
// certificate exists before it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <sodium.h>

extern char** environ;

namespace update_test {

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  if (!f) throw std::runtime_error("cannot write " + path);
}

inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &len,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

// Runs a command line through the shell with no input; throws when it fails.
inline void sh(const std::string& cmd) {
  std::string full = "(" + cmd + ") </dev/null >/dev/null 2>&1";
  if (std::system(full.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A file that passes the format check of this machine: an ELF header (without program headers,
// so it cannot start) and some bytes.
inline std::string fake_elf(const std::string& tag) {
  std::string h(64, '\0');
  h[0] = 0x7f, h[1] = 'E', h[2] = 'L', h[3] = 'F', h[4] = 2 /*64-bit*/, h[5] = 1 /*little endian*/, h[6] = 1;
  h[16] = 3;  // ET_DYN
  h[18] = 62; // EM_X86_64
  return h + "payload " + tag;
}

// A program that starts on this machine (a copy of /bin/true), told apart by what follows it.
inline std::string runnable_elf(const std::string& tag) { return read_file("/bin/true") + "payload " + tag; }

inline std::string replaced_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) s.replace(pos, from.size(), to);
  return s;
}

class Lab {
 public:
  static Lab& get() {
    static Lab lab;
    return lab;
  }

  std::string dir;   // served under /files/
  std::string ca;    // the test CA's certificate
  int port = 0;
  int mute_port = 0;  // takes connections and never answers

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
  std::string file_url(const std::string& name) const { return url("/files/" + name); }
  std::string put(const std::string& name, const std::string& data) const {
    write_file(dir + "/" + name, data);
    return file_url(name);
  }

  // The configured form of a key: base64 of the .pub file.
  std::string pubkey(const std::string& key) const { return base64(read_file(dir + "/" + key + ".pub")); }

  // The manifest form of a signature: base64 of the .minisig file that minisign makes for `data`.
  std::string sign(const std::string& data, const std::string& key, const std::string& trusted_comment,
                   bool legacy = false) const {
    static int n = 0;
    std::string file = dir + "/tosign-" + std::to_string(++n);
    write_file(file, data);
    sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote(dir + "/" + key + ".sec") + " -m " +
       quote(file) + " -x " + quote(file + ".minisig") + " -t " + quote(trusted_comment));
    return base64(read_file(file + ".minisig"));
  }

  ~Lab() {
    if (server_in >= 0) ::close(server_in);  // the server ends when its input closes
    if (server_pid > 0) ::waitpid(server_pid, nullptr, 0);
    if (!dir.empty()) std::system(("rm -rf " + quote(dir)).c_str());
  }

 private:
  int server_in = -1;
  pid_t server_pid = -1;

  Lab() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    // The machine's proxy settings must not send loopback requests elsewhere.
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
    char tmpl[] = "/tmp/mervolant-update-test-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    ca = dir + "/ca.pem";
    std::string d = quote(dir);
    sh("cd " + d +
       " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
       " -days 2 -subj /CN=mervolant-test-ca"
       " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
       " -subj /CN=127.0.0.1"
       " && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > server.ext"
       " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
       " -extfile server.ext");
    for (const char* key : {"a", "b"})
      sh("cd " + d + " && minisign -G -W -p " + key + ".pub -s " + key + ".sec");
    start_server();
  }

  void start_server() {
    std::string script = std::string(__FILE__);
    script = script.substr(0, script.rfind("/tests/")) + "/tests/support/update-server.js";
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string cert = dir + "/server.pem", key = dir + "/server.key";
    const char* argv[] = {"node", script.c_str(), cert.c_str(), key.c_str(), dir.c_str(), nullptr};
    int rc = posix_spawnp(&server_pid, "node", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start node");
    ::fcntl(in[1], F_SETFD, FD_CLOEXEC);
    server_in = in[1];
    auto read_line = [&] {
      std::string line;
      char c;
      while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
      return line;
    };
    std::string line = read_line();
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the test server did not start: " + line);
    port = std::stoi(line.substr(5));
    line = read_line();
    if (line.rfind("MUTE ", 0) != 0) throw std::runtime_error("the test server did not start: " + line);
    mute_port = std::stoi(line.substr(5));
    ::close(out[0]);
  }
};

}  // namespace update_test
