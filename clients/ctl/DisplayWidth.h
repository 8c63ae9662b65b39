#pragma once
// How many terminal columns a UTF-8 text takes: East Asian wide and
// fullwidth characters take two, combining marks and other zero-width code
// points none, everything else one. Pure functions.

#include <cstddef>
#include <string>

// Columns of one code point.
int codePointWidth(char32_t c);
// Columns of a text; a byte that is not valid UTF-8 counts as one column,
// as a terminal shows it as one replacement character.
size_t displayWidth(const std::string& utf8);
