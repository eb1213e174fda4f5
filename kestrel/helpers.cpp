// The device library's pure helpers.
#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kestrel/kestrel.h"
#include "platform/resource.h"

namespace {

// The -1 also covers the terminating NUL, which is how CharToByte finds the end of its text
// without a length.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Differing bits of one sector (or the last, partial one). Inlined into two callers: one
// compiled for the processor's population count instruction, one without.
[[gnu::always_inline]] inline std::uint32_t CountDiffering(const uint8_t* a, const uint8_t* b,
                                                           std::size_t n) {
  std::uint32_t bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Copying through memcpy allows buffers of any alignment, and the byte order does not matter
    // to a count of bits.
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    bits += static_cast<std::uint32_t>(__builtin_popcountll(x ^ y));
  }
  for (; i < n; ++i) bits += static_cast<std::uint32_t>(__builtin_popcount(a[i] ^ b[i]));
  return bits;
}

#if defined(__x86_64__)
[[gnu::target("popcnt")]] std::uint32_t DifferingBitsPopcnt(const uint8_t* a, const uint8_t* b,
                                                            std::size_t n) {
  return CountDiffering(a, b, n);
}

// Sixty-four bytes at a time with the vector population count, the rest as above.
[[gnu::target("popcnt,avx512f,avx512vpopcntdq")]] std::uint32_t DifferingBitsAvx512(const uint8_t* a,
                                                                                    const uint8_t* b,
                                                                                    std::size_t n) {
  // Eight 64-bit lanes each keep their own running count, and they are added together only after
  // the loop.
  __m512i sum = _mm512_set1_epi64(0);
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i x = _mm512_xor_si512(_mm512_loadu_si512(a + i), _mm512_loadu_si512(b + i));
    sum = _mm512_add_epi64(sum, _mm512_popcnt_epi64(x));
  }
  alignas(64) std::uint64_t lanes[8];
  _mm512_store_si512(lanes, sum);
  std::uint64_t bits = 0;
  for (const std::uint64_t lane : lanes) bits += lane;
  // Fewer than 64 bytes are left here. A 512-byte sector takes eight rounds and leaves none, while
  // a partial one of 100 bytes takes one round and leaves 36 to the plain count.
  return static_cast<std::uint32_t>(bits) + CountDiffering(a + i, b + i, n - i);
}
#endif

std::uint32_t DifferingBitsPlain(const uint8_t* a, const uint8_t* b, std::size_t n) {
  return CountDiffering(a, b, n);
}

using DifferingBitsFn = std::uint32_t (*)(const uint8_t*, const uint8_t*, std::size_t);

// Chosen once, at the first call (not through an ifunc, which runs before sanitizers start).
DifferingBitsFn DifferingBits() {
  // The initializer of a function-local static runs once even when several threads make the first
  // call together.
  static const DifferingBitsFn chosen = [] {
#if defined(__x86_64__)
    __builtin_cpu_init();
    // The widest variant is tried first. The processor is asked before the function is handed out,
    // because running instructions it lacks would end the process.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq"))
      return &DifferingBitsAvx512;
    if (__builtin_cpu_supports("popcnt")) return &DifferingBitsPopcnt;
#endif
    return &DifferingBitsPlain;
  }();
  return chosen;
}

}  // namespace

extern "C" {

// The sum wraps modulo 256: the bytes F0 and 20 give 10. A null buffer or a length of zero or less
// gives 0.
uint8_t CheckSum(const uint8_t* buffer, int32_t length) {
  uint8_t sum = 0;
  if (!buffer) return 0;
  for (int32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + buffer[i]);
  return sum;
}

// Judges the worst single sector, not the total. With 3 differing bits in one sector and 5 in the
// next, a tolerance of 4 returns 5 and a tolerance of 5 returns 0. Null buffers and an empty
// length also return 0, so 0 alone does not prove that a comparison took place.
int32_t ComputeBit(const uint8_t* data, const uint8_t* reference, int32_t length, int32_t tolerance) {
  if (!data || !reference || length <= 0) return 0;
  std::uint32_t worst = 0;
  const DifferingBitsFn differing = DifferingBits();
  for (int32_t at = 0; at < length; at += KESTREL_SECTOR_SIZE) {
    const auto n = static_cast<std::size_t>(std::min<int32_t>(KESTREL_SECTOR_SIZE, length - at));
    worst = std::max(worst, differing(data + at, reference + at, n));
  }
  return static_cast<int32_t>(worst) > tolerance ? static_cast<int32_t>(worst) : 0;
}

// A bit number outside 0 to 7 returns the byte unchanged. Setting bit 0 of 10h gives 11h, and any
// nonzero flag sets.
uint8_t SetBit(uint8_t byte, int32_t bit, int32_t flag) {
  if (bit < 0 || bit > 7) return byte;
  const auto mask = static_cast<uint8_t>(1u << bit);
  return flag ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// "1A2" stores 1A and 02 and succeeds with a count of 2. "1AZZ" stores 1A and reports a count of 1
// but returns 0, so output may be written even on failure. The caller must provide room for half
// the digits, rounded up.
int32_t CharToByte(const char* hex, uint8_t* out, int32_t* count) {
  if (count) *count = 0;
  if (!hex || !out) return 0;
  int32_t written = 0;
  std::size_t i = 0;
  for (; HexValue(hex[i]) >= 0; i += 2) {
    const int high = HexValue(hex[i]);
    const int low = HexValue(hex[i + 1]);
    if (low < 0) {  // a lone last digit is a byte of its own value
      out[written++] = static_cast<uint8_t>(high);
      ++i;
      break;
    }
    out[written++] = static_cast<uint8_t>(high * 16 + low);
  }
  if (count) *count = written;
  // Success needs at least one byte and a text used up to its NUL, so an empty text or a stray
  // character fails.
  return written > 0 && hex[i] == '\0' ? 1 : 0;
}

// A leading 0x is skipped here, though CharToByte stops at the x and fails. The prefix with no
// digits after it is refused.
int32_t CheckHexStr(const char* text) {
  if (!text) return 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  if (*text == '\0') return 0;
  for (; *text; ++text)
    if (HexValue(*text) < 0) return 0;
  return 1;
}

// A negative id is refused before the cast below could turn it into a large unsigned one.
int32_t ExpandFileRes(int32_t module, const char* type, int32_t id, const char* file) {
  if (!type || !file || id < 0) return 0;
  platform::ResourceModule m;
  if (module == 0) m = platform::ResourceModule::kProgram;
  else if (module == 1) m = platform::ResourceModule::kFatforge;
  else return 0;
  return platform::WriteResourceToFile(m, type, static_cast<std::uint32_t>(id), file) ? 1 : 0;
}

}  // extern "C"
