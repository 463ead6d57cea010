// Only the host's uuid library here; see uuid_octets.h.
#include "uuid_octets.h"

#include <uuid/uuid.h>

namespace dce::uuid_octets {

void generate(unsigned char out[16]) { uuid_generate_random(out); }

int parse(const char *text, unsigned char out[16]) { return uuid_parse(text, out); }

void unparse_lower(const unsigned char in[16], char out[37]) { uuid_unparse_lower(in, out); }

} // namespace dce::uuid_octets
