// The host uuid library behind <dce/uuid.h>, kept apart because both name their type uuid_t.
#pragma once

namespace dce::uuid_octets {

void generate(unsigned char out[16]);
// 0 on success
int parse(const char *text, unsigned char out[16]);
void unparse_lower(const unsigned char in[16], char out[37]);

} // namespace dce::uuid_octets
