// Owned texts of the response-file classes: array new, freed with delete[].
#pragma once

#include <string>

char *rspDup(const char *text);
void rspReplace(char *&field, const char *text);
void rspFree(char *&field);
// Wipes the text before freeing it (passwords).
void rspFreeSecret(char *&field);
// The text without regard to case, for comparisons by equality.
std::string rspLower(const char *text);
