// listprotseqs: the RPC protocol sequences this host supports, one a line.
#include <cstdio>

#include <dce/dce_error.h>
#include <dce/rpc.h>

// Asks the RPC runtime for its vector of protocol sequences and prints the entries in vector
// order; when the inquiry fails, the status text goes to standard output and the exit status is 1.
int main(int argc, char **argv)
{
    rpc_protseq_vector_p_t vec = nullptr;
    unsigned32 st = 0;
    rpc_network_inq_protseqs(&vec, &st);
    if (st != rpc_s_ok) {
        unsigned char text[1024] = {};
        int ignored = 0;
        dce_error_inq_text(st, text, &ignored);
        std::printf("(%s): %s\n", argv[0], reinterpret_cast<char *>(text));
        return 1;
    }
    for (unsigned32 i = 0; i < vec->count; ++i)
        std::printf("%s\n", reinterpret_cast<char *>(vec->protseq[i]));
    // The runtime allocated the vector, so its own free call releases it.
    rpc_protseq_vector_free(&vec, &st);
    return 0;
}
