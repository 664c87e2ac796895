#include "text/base64.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace docextract::text {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_reverse() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr auto kReverse = make_reverse();

// The two alphabet characters of every 12-bit value, first character in the low byte: one
// lookup per 12 bits instead of one per 6 makes encoding (pictures of tens of megabytes sent
// to the model) about twice as fast as the plain loop.
constexpr std::array<uint16_t, 4096> make_pairs() {
  std::array<uint16_t, 4096> table{};
  for (int i = 0; i < 4096; ++i) {
    table[i] = static_cast<uint16_t>(static_cast<unsigned char>(kAlphabet[i >> 6]) |
                                     static_cast<unsigned char>(kAlphabet[i & 63]) << 8);
  }
  return table;
}
constexpr auto kPairs = make_pairs();

uint64_t load_big_endian_64(const unsigned char* in) {
  uint64_t value;
  std::memcpy(&value, in, sizeof value);
  return __builtin_bswap64(value);
}

// Little-endian machines store the low byte first: the first character of each pair.
static_assert(std::endian::native == std::endian::little);

#if defined(__x86_64__)
// Twelve bytes to sixteen characters per step with SSSE3 byte shuffles (present on every x86-64
// processor of the last fifteen years; checked at run time): pictures of tens of megabytes are
// encoded for every request that sends one, and this is several times faster than any table.
// Reads 16 bytes for every 12 it encodes, so it stops 4 bytes short of the end of `in`.
// Returns the bytes consumed (a multiple of 12); `out` gets 4/3 as many characters.
__attribute__((target("ssse3"))) size_t encode_blocks_ssse3(const unsigned char* in, size_t size,
                                                            char* out) {
  // Bytes b0..b2 of each group of three, arranged as b1 b0 b2 b1 in its 32-bit lane.
  const __m128i arrange = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // The character for 6-bit value v is v plus an offset that depends on its range.
  const __m128i offsets =
      _mm_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
  size_t i = 0;
  size_t o = 0;
  for (; i + 16 <= size; i += 12, o += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    bytes = _mm_shuffle_epi8(bytes, arrange);
    // Split each lane into its four 6-bit values, one per byte.
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(bytes, _mm_set1_epi32(0x0FC0FC00)),
                                         _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(bytes, _mm_set1_epi32(0x003F03F0)),
                                        _mm_set1_epi32(0x01000010));
    const __m128i values = _mm_or_si128(high, low);
    // Range index: 0 for A-Z (v < 26), 1 for a-z, 2..11 for digits, 12 for '+', 13 for '/'.
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
    range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i chars = _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), chars);
  }
  return i;
}

bool has_ssse3() {
  static const bool present = __builtin_cpu_supports("ssse3");
  return present;
}

// The same steps on two groups of twelve bytes at once, one in each 128-bit half (AVX2, checked
// at run time): half the instructions per byte again. Reads 28 bytes for every 24 it encodes;
// returns the bytes consumed (a multiple of 24).
__attribute__((target("avx2"))) size_t encode_blocks_avx2(const unsigned char* in, size_t size,
                                                          char* out) {
  const __m256i arrange = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                           1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i offsets =
      _mm256_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0,  //
                       71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
  size_t i = 0;
  size_t o = 0;
  for (; i + 28 <= size; i += 24, o += 32) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
    __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
    bytes = _mm256_shuffle_epi8(bytes, arrange);
    const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x0FC0FC00)),
                                            _mm256_set1_epi32(0x04000040));
    const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x003F03F0)),
                                           _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(high, low);
    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
    range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i chars = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), chars);
  }
  return i;
}

bool has_avx2() {
  static const bool present = __builtin_cpu_supports("avx2");
  return present;
}
#endif

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out(base64_encoded_size(bytes.size()), '\0');
  base64_encode_into(bytes, out.data());
  return out;
}

size_t base64_encode_into(std::string_view bytes, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  size_t o = 0;
  size_t i = 0;
#if defined(__x86_64__)
  if (has_avx2()) i = encode_blocks_avx2(in, size, out);
  if (has_ssse3()) i += encode_blocks_ssse3(in + i, size - i, out + i / 3 * 4);
  o = i / 3 * 4;
#endif
  // Six bytes at a time from an eight-byte load (the two extra bytes are read, not used).
  for (; i + 8 <= size; i += 6) {
    const uint64_t v = load_big_endian_64(in + i);
    const uint64_t chars =
        uint64_t{kPairs[(v >> 52) & 0xFFF]} | uint64_t{kPairs[(v >> 40) & 0xFFF]} << 16 |
        uint64_t{kPairs[(v >> 28) & 0xFFF]} << 32 | uint64_t{kPairs[(v >> 16) & 0xFFF]} << 48;
    std::memcpy(out + o, &chars, sizeof chars);
    o += sizeof chars;
  }
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    const uint32_t chars = uint32_t{kPairs[v >> 12]} | uint32_t{kPairs[v & 0xFFF]} << 16;
    std::memcpy(out + o, &chars, sizeof chars);
    o += sizeof chars;
  }
  const size_t rest = size - i;
  if (rest > 0) {
    uint32_t v = in[i] << 16;
    if (rest == 2) v |= in[i + 1] << 8;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return o;
}

std::string base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t accumulator = 0;
  int quantum = 0;  // alphabet characters in the current group of four
  int padding = 0;  // "=" seen so far
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) throw std::invalid_argument("Base64: недопустимый символ вне ASCII");
    if (c == '=') {
      // Padding may only close a group of two or three characters.
      if (quantum < 2) throw std::invalid_argument("Base64: неверное дополнение «=»");
      ++padding;
      if (quantum + padding == 4) {
        if (quantum == 2) out.push_back(static_cast<char>(accumulator >> 4));
        if (quantum == 3) {
          out.push_back(static_cast<char>(accumulator >> 10));
          out.push_back(static_cast<char>((accumulator >> 2) & 0xFF));
        }
        accumulator = 0;
        quantum = 0;
        padding = 0;
      }
      continue;
    }
    int8_t value = kReverse[c];
    if (value < 0) continue;  // line breaks, blanks and other ASCII outside the alphabet
    if (padding > 0) throw std::invalid_argument("Base64: данные после дополнения «=»");
    accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
    if (++quantum == 4) {
      out.push_back(static_cast<char>((accumulator >> 16) & 0xFF));
      out.push_back(static_cast<char>((accumulator >> 8) & 0xFF));
      out.push_back(static_cast<char>(accumulator & 0xFF));
      accumulator = 0;
      quantum = 0;
    }
  }
  if (quantum != 0 || padding != 0) {
    throw std::invalid_argument("Base64: неполные данные (нет дополнения «=»)");
  }
  return out;
}

}  // namespace docextract::text
