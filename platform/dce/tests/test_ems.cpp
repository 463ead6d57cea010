// The event service over the serviceability bin log: messages routed to the log come
// back to a consumer handler as events with their items in place, in order, once each.
#include <dce/dce_svc.h>
#include <dce/ems.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Seen {
    bool svc;
    std::string origin;
    std::vector<ems_attr_value_t> items;
    std::vector<std::string> texts; // the text items, by position ("" for others)
};

std::mutex seen_lock;
std::vector<Seen> seen;

void handler(ems_event_t *e, error_status_t *)
{
    unsigned32 st;
    Seen s{uuid_equal(&e->header.type, &ems_c_svc_type, &st) != 0, e->header.origin.netname.name, {}, {}};
    for (unsigned32 i = 0; i < e->count; ++i) {
        s.items.push_back(e->item[i].attr_value);
        const ems_attr_value_t &v = e->item[i].attr_value;
        s.texts.push_back(v.format == ems_c_attr_char_string ? v.tagged_union.char_string_v : "");
    }
    std::lock_guard<std::mutex> g(seen_lock);
    seen.push_back(std::move(s));
}

const dce_msg_table_t kMsgs[] = {
    {0x1a1d0001, "Server %s stopped with status %ld."},
    {0x1a1d0002, "Plain notice."},
};
const dce_svc_subcomp_t kSub[] = {{"main", "Main", 0x1a1d0003, 0}, {nullptr, nullptr, 0, 0}};

class Ems : public ::testing::Test {
  protected:
    fs::path dir, log, pos;
    dce_svc_handle_t h = nullptr;
    static void SetUpTestSuite()
    {
        error_status_t st;
        ems_consumer_handler_register(handler, &st);
        ASSERT_EQ(st, error_status_ok);
    }
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("ems." + std::to_string(getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "dce_cf.db") << "cellname /.../ems.cell\nhostname hosts/box1\n";
        setenv("DCELOCAL", dir.c_str(), 1);
        log = dir / "bin.log";
        pos = dir / "snmptime.txt";
        unsigned32 st;
        dce_msg_define_msg_table(kMsgs, 2, &st);
        h = dce_svc_register(kSub, "tst", &st);
        dce_svc_set_progname("emstest", &st);
        dce_svc_routing(("NOTICE:BINFILE:" + log.string()).c_str(), &st);
        ASSERT_EQ(st, svc_s_ok);
        dce_svc_routing(("ERROR:BINFILE:" + log.string()).c_str(), &st);
        std::lock_guard<std::mutex> g(seen_lock);
        seen.clear();
    }
    void TearDown() override
    {
        unsigned32 st;
        dce_svc_routing("*:STDERR:-", &st);
        dce_svc_unregister(h, &st);
        fs::remove_all(dir);
    }
    error_status_t push()
    {
        error_status_t st;
        ems_svc_connect_push_supplier(log.c_str(), nullptr, pos.c_str(), nullptr, &st);
        ems_consumer_flush();
        return st;
    }
};

TEST_F(Ems, MessagesBecomeEventsWithTheirItemsInPlace)
{
    EXPECT_EQ(push(), ems_s_no_bin_log);
    dce_svc_printf(DCE_SVC(h, ""), 0, svc_c_sev_notice, 0x1a1d0002); // a log made after the first push
    EXPECT_EQ(push(), error_status_ok);                              // is read from its start
    fs::remove(pos);
    dce_svc_printf(DCE_SVC(h, ""), 0, svc_c_sev_notice, 0x1a1d0002); // with no position: not sent
    EXPECT_EQ(push(), ems_s_no_new_events);                          // the start: the log's end
    dce_svc_printf(DCE_SVC(h, "%s%ld"), 0, svc_c_sev_error, 0x1a1d0001, "cdsd", -3L);
    dce_svc_printf(DCE_SVC(h, ""), 0, svc_c_sev_notice, 0x1a1d0002);
    EXPECT_EQ(push(), error_status_ok);
    EXPECT_EQ(push(), ems_s_no_new_events);

    std::lock_guard<std::mutex> g(seen_lock);
    ASSERT_EQ(seen.size(), 3u);
    seen.erase(seen.begin());
    const Seen &e = seen[0];
    EXPECT_TRUE(e.svc);
    EXPECT_EQ(e.origin, "/.../ems.cell/hosts/box1");
    ASSERT_EQ(e.items.size(), 18u);
    EXPECT_EQ(e.texts[2], "%s%ld");
    EXPECT_EQ(e.items[5].tagged_union.uint32_v, 0x1a1d0001u);
    EXPECT_EQ(e.texts[6], "Server %s stopped with status %ld.");
    EXPECT_EQ(e.texts[7], "test_ems.cpp");
    EXPECT_EQ(e.texts[8], "emstest");
    EXPECT_GT(e.items[9].tagged_union.uint32_v, 0u);
    EXPECT_EQ(e.texts[11], "tst");
    EXPECT_EQ(e.texts[12], "main");
    EXPECT_EQ(e.texts[13], "box1");
    EXPECT_EQ(e.items[14].format, ems_c_attr_uint16);
    EXPECT_EQ(e.items[14].tagged_union.uint16_v, 2); // error
    EXPECT_EQ(e.texts[16], "cdsd");
    EXPECT_EQ(e.items[17].format, ems_c_attr_int32);
    EXPECT_EQ(e.items[17].tagged_union.int32_v, -3);
    EXPECT_EQ(seen[1].items.size(), 16u);
    EXPECT_EQ(seen[1].items[14].tagged_union.uint16_v, 4); // notice
}

TEST_F(Ems, DamagedReplacedAndCutLogs)
{
    dce_svc_printf(DCE_SVC(h, ""), 0, svc_c_sev_notice, 0x1a1d0002);
    std::ofstream(pos, std::ios::trunc).close(); // a position file that cannot be read
    EXPECT_EQ(push(), ems_s_no_new_events);      // unreadable position: starts at the end

    // a good record, then bytes that are no record: the good one arrives, the rest is passed over
    dce_svc_printf(DCE_SVC(h, ""), 0, svc_c_sev_notice, 0x1a1d0002);
    std::ofstream(log, std::ios::app) << "garbage that is no record";
    EXPECT_EQ(push(), ems_s_bad_record);
    dce_svc_printf(DCE_SVC(h, "%s%ld"), 0, svc_c_sev_error, 0x1a1d0001, "secd", 1L);
    EXPECT_EQ(push(), error_status_ok);

    // a new log under the same name is read from its start
    fs::remove(log);
    dce_svc_printf(DCE_SVC(h, ""), 0, svc_c_sev_notice, 0x1a1d0002);
    EXPECT_EQ(push(), error_status_ok);

    // a half-written record waits for the rest
    std::string whole;
    {
        std::ifstream in(log, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(log, std::ios::app | std::ios::binary) << whole.substr(0, 10);
    EXPECT_EQ(push(), ems_s_no_new_events);
    std::ofstream(log, std::ios::app | std::ios::binary) << whole.substr(10);
    EXPECT_EQ(push(), error_status_ok);

    std::lock_guard<std::mutex> g(seen_lock);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].items.size(), 16u);
    EXPECT_EQ(seen[1].texts[16], "secd");
    EXPECT_EQ(seen[2].items.size(), 16u);
    EXPECT_EQ(seen[3].items.size(), 16u);
}

TEST(EmsConsumer, NullHandlerIsRefused)
{
    error_status_t st = 0;
    ems_consumer_handler_register(nullptr, &st);
    EXPECT_EQ(st, ems_s_bad_handler);
}

} // namespace
