#include "platform/text/base64.h"

#include <endian.h>

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace text {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The two characters of every 12 bits: one look-up per half of a group.
constexpr std::array<char, 2 * 4096> makePairs() {
  std::array<char, 2 * 4096> t{};
  for (size_t v = 0; v < 4096; ++v) {
    t[2 * v] = kAlphabet[v >> 6];
    t[2 * v + 1] = kAlphabet[v & 63];
  }
  return t;
}
constexpr std::array<char, 2 * 4096> kPairs = makePairs();

// The four characters of the 24 bits in `v`.
inline void putGroup(char* out, uint32_t v) {
  std::memcpy(out, &kPairs[2 * (v >> 12)], 2);
  std::memcpy(out + 2, &kPairs[2 * (v & 0xFFF)], 2);
}

#if defined(__x86_64__)
// Twelve bytes to sixteen characters per step with SSSE3 byte shuffles, about
// five times the table loop: an upload encodes its whole file before it sends.
// Each step loads 16 bytes (12 used) before it stores 16, so the in-place
// rule below holds for it as for the table loop: the gap shrinks by 4 a step.
__attribute__((target("ssse3"))) size_t EncodeBlocks(char* out, const unsigned char* in, size_t n) {
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m128i shift = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                      '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  size_t i = 0;
  for (; n - i >= 16; i += 12, out += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    v = _mm_shuffle_epi8(v, spread);
    // The four 6-bit indices of each group of three bytes, one per byte.
    const __m128i hi = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    const __m128i lo = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    const __m128i idx = _mm_or_si128(hi, lo);
    // Which of the alphabet's five ranges each index falls in, as the offset
    // that turns it into its character.
    __m128i range = _mm_subs_epu8(idx, _mm_set1_epi8(51));
    range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), idx), _mm_set1_epi8(13)));
    const __m128i chars = _mm_add_epi8(_mm_shuffle_epi8(shift, range), idx);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
  }
  return i;
}

// Asked of the processor at the first encoding, not by the compiler's
// feature probe, which runs in every start of the program: its dozen CPUID
// instructions each trap to the hypervisor on a virtual machine, a part of
// a short run for a check only uploads need.
bool haveSsse3() {
  static const bool have = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0;
  }();
  return have;
}
#endif

}  // namespace

// Every step reads its input before it writes, and writes end short of the
// input still to be read whenever the input starts at least
// Base64Length(n) - n (about n / 3) past the output: each step of 6 bytes
// writes 8, so the gap shrinks by 2 a step and never runs out.
void Base64EncodeTo(char* out, const char* in, size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  size_t i = 0;
#if defined(__x86_64__)
  if (n >= 16 && haveSsse3()) {
    i = EncodeBlocks(out, p, n);
    out += i / 3 * 4;
  }
#endif
  // 8 bytes loaded, 6 of them encoded; the load stays within the input.
  for (; n - i >= 8; i += 6, out += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    v = be64toh(v);
    char group[8];
    putGroup(group, static_cast<uint32_t>(v >> 40));
    putGroup(group + 4, static_cast<uint32_t>(v >> 16) & 0xFFFFFF);
    std::memcpy(out, group, 8);
  }
  for (; n - i >= 3; i += 3, out += 4) {
    uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
    char group[4];
    putGroup(group, v);
    std::memcpy(out, group, 4);
  }
  if (n - i > 0) {
    uint32_t v = uint32_t(p[i]) << 16;
    if (n - i > 1) v |= uint32_t(p[i + 1]) << 8;
    char group[4];
    putGroup(group, v);
    if (n - i == 1) group[2] = '=';
    group[3] = '=';
    std::memcpy(out, group, 4);
  }
}

std::string Base64Encode(std::string_view bytes) {
  std::string out(Base64Length(bytes.size()), '\0');
  Base64EncodeTo(out.data(), bytes.data(), bytes.size());
  return out;
}

base::Result<std::string> Base64Decode(std::string_view encoded) {
  std::string s;
  s.reserve(encoded.size());
  for (char c : encoded) {
    if (c != '\r' && c != '\n') s += c;
  }
  if (s.size() % 4 != 0) return base::New("illegal base64 data: length is not a multiple of 4");
  std::string out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    int pad = 0;
    if (s[i + 3] == '=') pad = s[i + 2] == '=' ? 2 : 1;
    if (pad > 0 && i + 4 != s.size()) return base::New("illegal base64 data: padding before the end");
    uint32_t v = 0;
    for (int k = 0; k < 4 - pad; ++k) {
      int d = digit(s[i + k]);
      if (d < 0) return base::New("illegal base64 data: a byte outside the alphabet");
      v |= uint32_t(d) << (18 - 6 * k);
    }
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>(v >> 8 & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

}  // namespace text
