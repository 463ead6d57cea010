// Requests and replies of the CDS and DTS control interfaces come from the network:
// each reader must refuse or read any body without reading past it.
#include <dce/dnscp.h>
#include <dce/time_control.h>

#include <cstddef>
#include <cstdint>

// Decodes the same input once per message kind, each block with a fresh reader so that it starts
// at the first byte whatever the block before consumed. Results are dropped, so only a crash, hang
// or sanitizer report fails a run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        dce::rpc::reader r(data, size);
        dnscp::call_body b;
        (void)dnscp::get_request(r, b);
    }
    {
        dce::rpc::reader r(data, size);
        dnscp::call_body b;
        (void)dnscp::get_reply(r, b);
    }
    {
        dce::rpc::reader r(data, size);
        DtsAttrValue v;
        DtsStatusBlock sb;
        (void)(time_control::get_value(r, v) && time_control::get_status(r, sb));
    }
    {
        dce::rpc::reader r(data, size);
        DtsCounters c;
        (void)time_control::get_counters(r, c);
    }
    {
        dce::rpc::reader r(data, size);
        DtsServerEntry e;
        // Ends only when get_entry returns false, so it must do so once the input is used up.
        while (time_control::get_entry(r, e))
            ;
    }
    {
        // The selector is read from wherever get_change left this reader, even after a refusal;
        // the value follows only an accepted selector.
        dce::rpc::reader r(data, size);
        DtsChange c;
        DtsAttrSelector a;
        DtsAttrValue v;
        (void)time_control::get_change(r, c);
        (void)(time_control::get_selector(r, a) && time_control::get_value(r, v));
    }
    {
        dce::rpc::reader r(data, size);
        DtsCharacteristics c;
        (void)time_control::get_chars(r, c);
    }
    {
        dce::rpc::reader r(data, size);
        DtsEntityStatus e;
        (void)time_control::get_entity_status(r, e);
    }
    return 0;
}
