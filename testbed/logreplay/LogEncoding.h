// The encoding of a log as a user sends it: the viewer's and the error file's own bytes (code
// page 936), UTF-8 (an editor's save, with or without its byte-order mark), or UTF-16 with its
// mark (what a Windows shell's redirection writes). Platform-free: the choice alone; the
// conversion is the program's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace logreplay {

enum class Encoding { utf16le, utf16be, utf8, cp936 };

// "utf-16le", "utf-16be", "utf-8", "cp936".
const char* EncodingName(Encoding encoding);
// Those names; nothing for any other.
std::optional<Encoding> EncodingNamed(const std::string& name);

struct EncodingChoice {
  Encoding encoding;
  std::size_t markBytes = 0;  // the byte-order mark at the start, which is no text
  std::string why;            // one phrase, for the line that names the choice
};

// The encoding by the byte-order mark at the start of bytes. Without one, UTF-8 when every
// byte above 0x7F is part of a well-formed UTF-8 sequence and there is at least one, else code
// page 936, the plug-in's own. A log in code page 936 that happens to be well-formed UTF-8
// (short Chinese texts can be) is taken as UTF-8: --encoding names it then.
EncodingChoice ChooseEncoding(const std::string& bytes);

// The choice when the user named the encoding: a mark of that encoding is still skipped.
EncodingChoice NamedEncoding(const std::string& bytes, Encoding encoding);

}  // namespace logreplay
