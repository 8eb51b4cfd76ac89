// A deterministic mutation run over the fuzz entry, for builds without libFuzzer: seeds of real
// scale lines, then byte flips, insertions of terminators and high bytes, splices and long runs,
// from a fixed seed so any failure repeats.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

// Resolved at link time by the fuzz entry, which frames and checks each byte of the input and
// aborts on the first fault.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  // A non-numeric argument makes atol give 0, so only the seeds run.
  long rounds = argc > 1 ? std::atol(argv[1]) : 200000;
  std::vector<std::string> pool = {
      "\x02ST,GS,+0012.345kg\x03", "US,GS,-  0.250kg\r\n", "  1,5 kg\r", "N 0012.50 KG MOTION\r",
      "STATUS 5.00\r", ".5 kg\r", "-.5\r", "OL 9999.999\r", "1,234.5\r", "12\xFF.5\r", "\xD9\xA1\xD9\xA2\r",
      "UNSTABLE 3.2\r", "\xF0\x9F\x98\x80 5 \xE2\x80\xA8\r", std::string(300, '9') + "\r", "-\t7.5\r"};
  const uint8_t specials[] = {0x00, 0x02, 0x03, 0x0A, 0x0D, '.', ',', '-', ' ', '0', '9', 0x80, 0xBF, 0xC2,
                              0xE0, 0xED, 0xF0, 0xF4, 0xFF, 'S', 'T', 'U', 'O', 'L'};
  // A fixed seed makes every run produce the same inputs in the same order.
  std::mt19937_64 rng(0x5ca1e);
  // A zero size is taken as 1, so the modulo never divides by zero and the index is 0.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % (n ? n : 1)); };
  // Each seed is checked unchanged before any mutation.
  for (const auto& s : pool) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  for (long r = 0; r < rounds; ++r) {
    std::string s = pool[pick(pool.size())];
    int edits = 1 + static_cast<int>(pick(8));
    for (int e = 0; e < edits; ++e) {
      switch (pick(6)) {
        case 0: if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << pick(8)); break;
        case 1: s.insert(s.begin() + static_cast<long>(pick(s.size() + 1)), static_cast<char>(specials[pick(sizeof specials)])); break;
        // erase clamps the count at the string's end, so a run past it just removes the tail.
        case 2: if (!s.empty()) s.erase(pick(s.size()), 1 + pick(4)); break;
        case 3: s += pool[pick(pool.size())]; break;
        case 4: s.insert(pick(s.size() + 1), std::string(1 + pick(200), static_cast<char>(specials[pick(sizeof specials)]))); break;
        case 5: s.push_back(static_cast<char>(rng())); break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    if (s.size() < 4096 && pick(4) == 0) pool.push_back(s);
    // Erasing from index 15 keeps the 15 original seeds and drops the oldest 1000 kept mutants.
    if (pool.size() > 4000) pool.erase(pool.begin() + 15, pool.begin() + 1015);
  }
  // Reached only when no check aborted.
  std::printf("scale line mutation run: %ld inputs, no fault\n", rounds);
  return 0;
}
