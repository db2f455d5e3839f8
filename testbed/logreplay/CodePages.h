// The log's bytes as the reader takes them (code page 936, the library's own) and the
// scenario's texts (UTF-8).
#pragma once

#include <cstddef>
#include <string>

#include "testbed/logreplay/LogEncoding.h"

namespace logreplay {

// The log's text after its byte-order mark, in code page 936. unmapped counts the characters
// that code page has no form for (written "?"): a log of the plug-in has none, since every
// text it logs was code page 936 first.
std::string ToCodePage936(const std::string& bytes, const EncodingChoice& choice,
                          std::size_t* unmapped);

// Code page 936 bytes as UTF-8.
std::string Utf8FromCodePage936(const std::string& bytes);

}  // namespace logreplay
