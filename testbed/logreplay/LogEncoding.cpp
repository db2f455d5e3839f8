/*
 * Picks the encoding of a log from its raw bytes and says why; nothing is converted here.
 * ChooseEncoding looks for a byte-order mark, then scans the bytes as UTF-8, while NamedEncoding
 * takes the caller's word and looks only for that encoding's mark. Both return how many leading
 * bytes to skip.
 */
#include "testbed/logreplay/LogEncoding.h"

#include <cstdio>

namespace logreplay {
namespace {

struct Mark {
  Encoding encoding;
  const char* bytes;
  std::size_t size;
  const char* name;
};
// UTF-8's mark first: none of the others starts with its bytes.
constexpr Mark kMarks[] = {
    {Encoding::utf8, "\xEF\xBB\xBF", 3, "EF BB BF"},
    {Encoding::utf16le, "\xFF\xFE", 2, "FF FE"},
    {Encoding::utf16be, "\xFE\xFF", 2, "FE FF"},
};

// compare clips its range to the string's end, so a log shorter than the mark, or an empty one,
// compares unequal.
bool StartsWithMark(const std::string& bytes, const Mark& mark) {
  return bytes.compare(0, mark.size, mark.bytes, mark.size) == 0;
}

// The length of the well-formed UTF-8 sequence at bytes[at] (a byte above 0x7F first); 0 when
// there is none: a stray trail byte, a cut sequence, an overlong form, a surrogate, past U+10FFFF.
std::size_t Utf8SequenceAt(const std::string& bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  std::size_t size;
  // Only the second byte has a range that depends on the lead. E0 80 AF fails because 80 is below
  // A0 (overlong), ED A0 80 because A0 is above 9F (a surrogate). C0 and C1 could start only
  // overlong forms, so two-byte leads begin at C2.
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, which index up to at + size - 1.
  if (at + size > bytes.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < size; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return size;
}

}  // namespace

const char* EncodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::utf16le: return "utf-16le";
    case Encoding::utf16be: return "utf-16be";
    case Encoding::utf8: return "utf-8";
    case Encoding::cp936: return "cp936";
  }
  return "?";
}

std::optional<Encoding> EncodingNamed(const std::string& name) {
  for (Encoding e : {Encoding::utf16le, Encoding::utf16be, Encoding::utf8, Encoding::cp936})
    if (name == EncodingName(e)) return e;
  return std::nullopt;
}

EncodingChoice ChooseEncoding(const std::string& bytes) {
  for (const Mark& mark : kMarks)
    if (StartsWithMark(bytes, mark))
      return {mark.encoding, mark.size, std::string("its byte-order mark ") + mark.name};
  // Counts characters, not bytes: the scan moves past a whole sequence at a time.
  std::size_t multiByte = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t size = Utf8SequenceAt(bytes, at);
    // One bad sequence settles it. With the bytes D6 D0, D6 asks for a trail byte in 80..BF, D0 is
    // none, and the answer is code page 936 with 0xD6 named.
    if (size == 0) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(bytes[at]));
      return {Encoding::cp936, 0,
              "no byte-order mark, and the byte at offset " + std::to_string(at) + " (" + byte +
                  ") is not well-formed UTF-8: the plug-in's own code page"};
    }
    ++multiByte;
    at += size;
  }
  // An empty log ends here too.
  if (multiByte == 0)
    return {Encoding::cp936, 0,
            "no byte-order mark and no byte above 0x7F: code page 936 and UTF-8 read it alike"};
  return {Encoding::utf8, 0,
          "no byte-order mark, and its " + std::to_string(multiByte) +
              " characters above 0x7F are all well-formed UTF-8 (--encoding cp936 reads them "
              "as code page 936)"};
}

EncodingChoice NamedEncoding(const std::string& bytes, Encoding encoding) {
  for (const Mark& mark : kMarks)
    if (mark.encoding == encoding && StartsWithMark(bytes, mark))
      return {encoding, mark.size, std::string("named by --encoding; its byte-order mark skipped")};
  // A mark of some other encoding is not skipped: it stays in the text.
  return {encoding, 0, "named by --encoding"};
}

}  // namespace logreplay
