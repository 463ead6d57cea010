/*
 * Manages owned C strings and lower-cases text in the locale's encoding. Copies come from array
 * new, so replacing, freeing and wiping all end in `delete[]`, and freed fields become null.
 * Lower-casing takes a short path for pure ASCII and otherwise converts one character at a time.
 */
#include "rsp_text.h"

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <climits>
#include <vector>

char* rspDup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  return copy;
}

void rspReplace(char*& field, const char* text) {
  char* copy = rspDup(text);
  delete[] field;
  field = copy;
}

void rspFree(char*& field) {
  delete[] field;
  field = nullptr;
}

void rspFreeSecret(char*& field) {
  if (field != nullptr) explicit_bzero(field, std::strlen(field));
  rspFree(field);
}

std::string rspLower(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  bool ascii = true;
  for (const char* p = text; *p; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    out.assign(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // character by character in the locale's encoding; bytes that do not form a
  // character are kept as they are
  std::mbstate_t state{};
  const char* p = text;
  size_t left = std::strlen(text);
  while (left > 0) {
    wchar_t wc;
    size_t n = std::mbrtowc(&wc, p, left, &state);
    // -2 means the text ends inside a character. One byte is copied and the state reset, since it
    // is not usable after an error.
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
      out.push_back(*p);
      ++p;
      --left;
      state = std::mbstate_t{};
      continue;
    }
    char buf[MB_LEN_MAX];
    std::mbstate_t out_state{};
    // If the locale cannot write the lower-case form, the original bytes stay. The result may be
    // longer than the input.
    size_t m = std::wcrtomb(buf, static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wc))), &out_state);
    if (m == static_cast<size_t>(-1))
      out.append(p, n);
    else
      out.append(buf, m);
    p += n;
    left -= n;
  }
  return out;
}
