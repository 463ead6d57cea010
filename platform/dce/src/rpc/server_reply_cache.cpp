// The reply cache: each caller's latest call and its reply, so a request that arrives
// again runs once.
#include "server_state.h"

#include <algorithm>

namespace dce::rpc {

namespace {

constexpr auto reply_keep = std::chrono::seconds(60);
constexpr std::size_t reply_cache_max = 20000; // callers
constexpr auto sweep_every = std::chrono::seconds(10);

caller_key key_of(const header &h, const reply_to &from)
{
    return caller_key{h.activity, from.addr.sin_addr.s_addr, from.addr.sin_port};
}

// Forgets callers whose last call was answered long ago, and when there are too many
// the ones quiet longest; callers with a call running stay. Runs when a new caller comes,
// at most every sweep_every or when the cache is over its size, and then leaves room for
// a tenth more, so its cost per caller stays constant.
void sweep_callers(server_state &s, server_clock::time_point now)
{
    s.last_sweep = now;
    std::vector<server_clock::time_point> quiet;
    for (auto it = s.callers.begin(); it != s.callers.end();) {
        if (it->second.running == 0 && now - it->second.when > reply_keep) {
            it = s.callers.erase(it);
            continue;
        }
        if (it->second.running == 0)
            quiet.push_back(it->second.when);
        ++it;
    }
    if (s.callers.size() <= reply_cache_max)
        return;
    std::size_t drop = std::min(quiet.size(), s.callers.size() - reply_cache_max * 9 / 10);
    if (drop == 0)
        return;
    std::nth_element(quiet.begin(), quiet.begin() + static_cast<std::ptrdiff_t>(drop - 1), quiet.end());
    auto cutoff = quiet[drop - 1];
    for (auto it = s.callers.begin(); it != s.callers.end() && drop;) {
        if (it->second.running == 0 && it->second.when <= cutoff) {
            it = s.callers.erase(it);
            --drop;
        } else {
            ++it;
        }
    }
}

} // namespace

caller_calls *claim_call(const header &h, const reply_to &from)
{
    server_state &s = server();
    std::vector<std::uint8_t> answer;
    {
        std::lock_guard<std::mutex> lock(s.cache_m);
        auto now = server_clock::now();
        auto [it, fresh] = s.callers.try_emplace(key_of(h, from));
        caller_calls &c = it->second;
        auto ahead = static_cast<std::int32_t>(h.seq - c.seq);
        if (!fresh && ahead < 0)
            return nullptr;
        if (!fresh && ahead == 0) {
            answer = c.done ? c.packet : reply_packet(h, pkt_working, 0, {});
        } else {
            c.seq = h.seq;
            c.done = false;
            c.when = now;
            ++c.running;
            if (fresh && (s.callers.size() > reply_cache_max || now - s.last_sweep > sweep_every))
                sweep_callers(s, now);
            return &c;
        }
    }
    send_packet(from, answer);
    return nullptr;
}

void keep_reply(caller_calls &c, std::uint32_t seq, const std::vector<std::uint8_t> &reply)
{
    std::lock_guard<std::mutex> lock(server().cache_m);
    --c.running;
    if (c.seq != seq)
        return;
    c.done = true;
    c.packet.assign(reply.begin(), reply.end());
    c.when = server_clock::now();
}

} // namespace dce::rpc
