// The server's limits on their own: a token bucket for each address, text
// made visible, the connection pool's choice of what to close, and a store
// that reports a lost batch to the next commit too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "class-server/core/access.h"
#include "class-server/core/failures.h"
#include "class-server/core/reports.h"
#include "class-server/system/connection_pool.h"
#include "class-server/system/http.h"
#include "class-server/system/server.h"
#include "class-server/system/store.h"

namespace fs = std::filesystem;

namespace {

TEST(TokenBuckets, ABurstThenTheRateAndEachKeyItsOwn)
{
    TokenBuckets buckets(2, 5, 100);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(buckets.Take("a", 0), 0) << "request " << i + 1 << " of the burst";
    }
    EXPECT_EQ(buckets.Take("a", 0), 1) << "past the burst";
    EXPECT_EQ(buckets.Take("b", 0), 0) << "another address";
    EXPECT_EQ(buckets.Take("a", 500), 0) << "a token half a second later, at 2 a second";
    EXPECT_EQ(buckets.Take("a", 600), 1);
    buckets.Forget(600);
    EXPECT_EQ(buckets.Keys(), 1U) << "b is full again, a is not";
    buckets.Forget(10000);
    EXPECT_EQ(buckets.Keys(), 0U);
}

// A bucket left idle fills up to its burst and no further.
TEST(TokenBuckets, IdleABucketHoldsItsBurstAtMost)
{
    TokenBuckets buckets(2, 5, 100);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(buckets.Take("a", 0), 0);
    }
    int passed = 0;
    while (passed < 100 && buckets.Take("a", 10000) == 0) {
        ++passed;
    }
    EXPECT_EQ(passed, 5) << "at once after 10 s idle at 2 a second with a burst of 5";
}

TEST(TokenBuckets, PastItsBoundANewKeyTakesThePlaceOfTheLeastRecentOne)
{
    TokenBuckets buckets(1, 1, 2);
    EXPECT_EQ(buckets.Take("a", 0), 0);
    EXPECT_EQ(buckets.Take("b", 0), 0);
    EXPECT_EQ(buckets.Take("a", 10), 1);
    EXPECT_EQ(buckets.Take("c", 20), 0);
    EXPECT_EQ(buckets.Take("c", 20), 1) << "past the bound, a new key still counts";
    EXPECT_EQ(buckets.Take("a", 30), 1) << "a key used lately is kept";
    EXPECT_EQ(buckets.Take("b", 30), 0) << "the key used least recently was forgotten";
    EXPECT_EQ(buckets.Keys(), 2U);
}

TEST(VisibleText, InvisibleAndControlCharactersBecomeMarks)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t bound;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"plain", "Иванов Пётр", 100, "Иванов Пётр"},
        {"a right-to-left override", "\u202Egnp.exe", 100, "⟨U+202E⟩gnp.exe"},
        {"isolates and marks", "\u2066a\u2069\u200F", 100, "⟨U+2066⟩a⟨U+2069⟩⟨U+200F⟩"},
        {"zero widths and a byte-order mark", "a\u200Bb\u200Dc\uFEFF", 100, "a⟨U+200B⟩b⟨U+200D⟩c⟨U+FEFF⟩"},
        {"a NUL and controls", std::string("a\0b\n\x7F", 5), 100, "a⟨U+0000⟩b⟨U+000A⟩⟨U+007F⟩"},
        {"a tag character", "x\U000E0041", 100, "x⟨U+E0041⟩"},
        {"bytes that are no UTF-8", "a\xFF\xC3(", 100, "a⟨0xFF⟩⟨0xC3⟩("},
        {"an overlong slash", "\xC0\xAF", 100, "⟨0xC0⟩⟨0xAF⟩"},
        {"cut at the bound", "abcdef", 4, "abcd⟨…⟩"},
        {"cut before a whole character", "abЖ", 3, "ab⟨…⟩"},
        {"at the bound", "abcd", 4, "abcd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VisibleText(c.text, c.bound), c.shown) << c.name;
    }
    EXPECT_EQ(EscapeHtml("<\u202E>"), "&lt;⟨U+202E⟩&gt;");
    EXPECT_EQ(CutText("abЖd", 3), "ab⟨…⟩");
    EXPECT_EQ(CutText("abc", 3), "abc");
}

// A pool of 8, under pressure from 7: what it keeps and what it closes.
struct Member {
    std::unique_ptr<ConnectionPool::Place> place;
    bool closed = false;
};

std::vector<std::unique_ptr<Member>>
Join(ConnectionPool& pool, const std::string& address, int count, ConnectionPool::Phase phase,
     std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max())
{
    std::vector<std::unique_ptr<Member>> members;
    for (int i = 0; i < count; ++i) {
        auto member = std::make_unique<Member>();
        member->place = pool.Take(address);
        EXPECT_TRUE(member->place) << address << " " << i + 1;
        if (member->place) {
            member->place->OnClose([m = member.get()] { m->closed = true; });
            member->place->Enter(phase, until);
        }
        members.push_back(std::move(member));
    }
    return members;
}

int Closed(const std::vector<std::unique_ptr<Member>>& members)
{
    return static_cast<int>(
        std::count_if(members.begin(), members.end(), [](const auto& m) { return m->closed; }));
}

TEST(ConnectionPool, UnderPressureTheIdleOfTheAddressHoldingTheMostGoFirst)
{
    using Phase = ConnectionPool::Phase;
    ConnectionPool pool(8, 3);
    auto many = Join(pool, "a", 5, Phase::Waiting);  // more than its share: there is room
    auto few = Join(pool, "b", 2, Phase::Waiting);
    EXPECT_EQ(pool.Open(), 7);
    const auto newcomer = Join(pool, "c", 1, Phase::Answering);
    EXPECT_TRUE(newcomer.front()->place) << "a new address under pressure";
    EXPECT_TRUE(many[0]->closed) << "the address holding the most gives its oldest idle one";
    EXPECT_EQ(Closed(many), 1);
    EXPECT_EQ(Closed(few), 0);
    // Past its share, an address makes room with its own idle ones, the oldest first.
    const auto again = Join(pool, "a", 2, Phase::Answering);
    EXPECT_TRUE(again.back()->place);
    EXPECT_TRUE(many[1]->closed && many[2]->closed) << "an address past its share, under pressure";
    EXPECT_EQ(Closed(many), 3);
    EXPECT_EQ(Closed(few), 0);
    EXPECT_EQ(pool.Open(), 7);
    many.clear();
    EXPECT_EQ(pool.Open(), 5) << "closed connections give their places back once";
}

// An address holding its share whose connections are all busy is refused,
// even beside the idle ones of an address holding fewer.
TEST(ConnectionPool, UnderPressureBusyConnectionsOfAnAddressKeepItsShare)
{
    using Phase = ConnectionPool::Phase;
    ConnectionPool pool(8, 3);
    auto reading = Join(pool, "a", 3, Phase::Reading);
    auto answering = Join(pool, "a", 2, Phase::Answering);
    auto idle = Join(pool, "b", 2, Phase::Waiting);
    EXPECT_FALSE(pool.Take("a"));
    EXPECT_EQ(Closed(reading) + Closed(answering) + Closed(idle), 0);
    const auto newcomer = Join(pool, "c", 1, Phase::Waiting);
    EXPECT_TRUE(newcomer.front()->place);
    EXPECT_EQ(Closed(idle), 1) << "a new address takes an idle place, though of an address holding fewer";
    EXPECT_EQ(Closed(reading), 0);
    idle.clear();
    EXPECT_EQ(pool.Open(), 6);
}

// Under pressure with nothing idle to close: an address holding exactly
// its share is refused, one holding one fewer is let in.
TEST(ConnectionPool, UnderPressureTheShareIsTheBoundForAnAddressWhoseConnectionsAreBusy)
{
    using Phase = ConnectionPool::Phase;
    struct Case {
        int holds;
        bool letIn;
    };
    for (const Case c : {Case{3, false}, Case{2, true}}) {
        ConnectionPool pool(8, 3);
        auto own = Join(pool, "a", c.holds, Phase::Answering);
        auto others = Join(pool, "b", 7 - c.holds - 2, Phase::Answering);
        auto reading = Join(pool, "c", 2, Phase::Reading);
        ASSERT_EQ(pool.Open(), 7) << "under pressure";
        const auto place = pool.Take("a");
        EXPECT_EQ(place != nullptr, c.letIn) << "an address holding " << c.holds << " of a share of 3";
        EXPECT_EQ(Closed(own) + Closed(others) + Closed(reading), 0);
    }
}

TEST(ConnectionPool, WhenFullReadingOnesOfABiggerHolderMakeRoomButNeverAnsweringOnes)
{
    using Phase = ConnectionPool::Phase;
    ConnectionPool pool(8, 8);
    auto reading = Join(pool, "a", 5, Phase::Reading);
    auto answering = Join(pool, "b", 3, Phase::Answering);
    EXPECT_EQ(pool.Open(), 8);
    const auto newcomer = Join(pool, "c", 1, Phase::Answering);
    EXPECT_TRUE(newcomer.front()->place) << "a new address into a full pool";
    EXPECT_EQ(Closed(reading), 1);
    EXPECT_EQ(Closed(answering), 0);
    // Now "a" holds 4 and "b" 3: "b" may not push "a" out, being no smaller by two.
    EXPECT_FALSE(pool.Take("b"));
}

// A file that a connection writes or sends counts as a connection does:
// for the pool's pressure and for its address among those holding the
// most; closed, a place gives its files' count back with it, once.
TEST(ConnectionPool, AFileHeldCountsForItsAddressAndGoesBackWithItsPlace)
{
    using Phase = ConnectionPool::Phase;
    ConnectionPool pool(8, 3);
    auto uploads = Join(pool, "a", 3, Phase::Reading);
    std::vector<std::unique_ptr<ConnectionPool::Charge>> files;
    for (const auto& upload : uploads) {
        files.push_back(std::make_unique<ConnectionPool::Charge>(*upload->place));
        EXPECT_TRUE(files.back()->Held());
    }
    EXPECT_EQ(pool.Open(), 6);
    auto answering = Join(pool, "b", 2, Phase::Answering);
    EXPECT_EQ(pool.Open(), 8) << "full: three connections and their files, and two more";
    const auto newcomer = Join(pool, "c", 1, Phase::Answering);
    EXPECT_TRUE(newcomer.front()->place);
    EXPECT_EQ(Closed(uploads), 1) << "the address holding six, by its files, gives a reading one";
    EXPECT_EQ(Closed(answering), 0);
    EXPECT_EQ(pool.Open(), 7) << "the one closed gave back its file too";
    files.front().reset();
    EXPECT_EQ(pool.Open(), 7) << "a file of a closed place is given back once";
    files.back().reset();
    EXPECT_EQ(pool.Open(), 6);
    // Full with nothing to close: a file more is refused, counting nothing.
    ConnectionPool small(4, 4);
    auto busy = Join(small, "a", 2, Phase::Answering);
    const ConnectionPool::Charge first(*busy[0]->place);
    const ConnectionPool::Charge second(*busy[1]->place);
    ASSERT_EQ(small.Open(), 4);
    const ConnectionPool::Charge third(*busy[0]->place);
    EXPECT_FALSE(third.Held());
    EXPECT_EQ(small.Open(), 4);
    EXPECT_EQ(Closed(busy), 0);
}

// Descriptors run out beside the pool's count (an accept fails): the
// heaviest address's oldest waiting connection goes, then a reading one;
// never one of an address holding a student's few, nor one answered.
TEST(ConnectionPool, ShedClosesFromTheHeaviestAddressOnly)
{
    using Phase = ConnectionPool::Phase;
    ConnectionPool pool(64, 64);
    auto reading = Join(pool, "a", 5, Phase::Reading);
    auto waiting = Join(pool, "a", 2, Phase::Waiting);
    auto classmate = Join(pool, "b", 3, Phase::Reading);
    auto answering = Join(pool, "c", 6, Phase::Answering);
    EXPECT_TRUE(pool.Shed());
    EXPECT_TRUE(waiting[0]->closed) << "the oldest waiting one of the address holding the most with any";
    EXPECT_TRUE(pool.Shed());
    EXPECT_TRUE(pool.Shed());
    EXPECT_EQ(Closed(waiting), 2);
    EXPECT_EQ(Closed(reading), 1) << "then a reading one";
    EXPECT_TRUE(pool.Shed());
    EXPECT_FALSE(pool.Shed()) << "the address holds a student's few now";
    EXPECT_EQ(Closed(reading), 2);
    EXPECT_EQ(Closed(classmate) + Closed(answering), 0);
}

TEST(ConnectionPool, TheSweepClosesWhatIsPastItsTimeWhateverItDoes)
{
    using Phase = ConnectionPool::Phase;
    const auto now = std::chrono::steady_clock::now();
    ConnectionPool pool(64, 64);
    std::vector<std::vector<std::unique_ptr<Member>>> late;
    std::vector<std::vector<std::unique_ptr<Member>>> inTime;
    for (const Phase phase : {Phase::Waiting, Phase::Reading, Phase::Answering}) {
        late.push_back(Join(pool, "a", 2, phase, now - std::chrono::seconds(1)));
        late.push_back(Join(pool, "b", 1, phase, now));
        inTime.push_back(Join(pool, "a", 2, phase, now + std::chrono::seconds(1)));
        inTime.push_back(Join(pool, "b", 1, phase));
    }
    // One that was late, then went on to another phase with a new time.
    inTime.push_back(Join(pool, "c", 1, Phase::Waiting, now - std::chrono::seconds(1)));
    inTime.back().front()->place->Enter(Phase::Reading, now + std::chrono::seconds(5));
    ASSERT_EQ(pool.Open(), 19);
    pool.CloseLate(now);
    for (const auto& members : late) {
        EXPECT_EQ(Closed(members), static_cast<int>(members.size()));
    }
    for (const auto& members : inTime) {
        EXPECT_EQ(Closed(members), 0);
    }
    EXPECT_EQ(pool.Open(), 10);
    late.clear();
    EXPECT_EQ(pool.Open(), 10) << "closed places are given back once";
    inTime.clear();
    EXPECT_EQ(pool.Open(), 0);
}

// The room's machines, in the server's own network of 64 bits or by
// their link-local addresses, are each a client; a machine beyond that
// network may hold its own whole, and is that network.
TEST(Clients, AnIpv6ClientIsItselfInTheServersNetworkAndItsNetworkOf64BitsBeyond)
{
    // The address, the server's own address that the connection came to, the client.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"192.168.1.20", "192.168.1.10", "192.168.1.20"},
        {"::ffff:192.168.1.20", "::ffff:192.168.1.10", "192.168.1.20"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::10", "2001:db8:1:2:aaaa:bbbb:cccc:dddd"},
        {"2001:db8:1:2::1", "2001:db8:1:2::10", "2001:db8:1:2::1"},
        {"2001:db8:1:3::1", "2001:db8:1:2::10", "2001:db8:1:3::/64"},
        {"2001:db8:1:3:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::10", "2001:db8:1:3::/64"},
        {"2001:db8:1:2::1", "192.168.1.10", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "not an address", "2001:db8:1:2::/64"},
        {"fe80::1", "2001:db8:1:2::10", "fe80::1"},
        {"fe80::2", "fe80::10", "fe80::2"},
        {"febf::2", "2001:db8:1:2::10", "febf::2"},
        {"fec0::2", "2001:db8:1:2::10", "fec0::/64"},
        {"::1", "::1", "::1"},
        {"not an address", "::1", ""},
    };
    for (const auto& [address, local, client] : cases) {
        EXPECT_EQ(ClientOf(address, local), client) << address << " to " << local;
    }
}

// A batch lost to a full disk is reported by its commit and by the next,
// which may be answering requests whose writes it held; then writes go on.
TEST(Store, ACommitAfterALostBatchFailsToo)
{
    const fs::path db = fs::temp_directory_path() / ("tamrel-store-" + std::to_string(getpid()) + ".sqlite");
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::remove(db.string() + suffix);
    }
    {
        Store store(db, {"set"});
        store.RecordDownload("01", 1);
        store.Commit();
        rlimit before{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        signal(SIGXFSZ, SIG_IGN);
        const auto size = std::max(fs::file_size(db), fs::file_size(db.string() + "-wal"));
        rlimit low = before;
        low.rlim_cur = size + 16 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
        bool lost = false;
        for (int i = 0; i < 10000 && !lost; ++i) {
            try {
                store.SetDeadline(1000000 + i);
                store.RecordDownload("01", 2 + i);
                store.Commit();
            } catch (const StoreError&) {
                lost = true;
            }
        }
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
        ASSERT_TRUE(lost) << "10000 commits past the file size limit";
        EXPECT_THROW(store.Commit(), StoreError) << "the next commit is not told";
        EXPECT_NO_THROW(store.Commit()) << "told once is enough";
        store.RecordDownload("01", 20000);
        EXPECT_NO_THROW(store.Commit()) << "with room again";
        EXPECT_EQ(store.DownloadsOf("01").last, 20000);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        fs::remove(db.string() + suffix);
    }
}

// The administrator's guide's nginx block for the courses behind a proxy, its numbers
// against the server's own: the proxy cuts a slow head or body as the
// server would, takes the bodies the server takes, and waits for an
// answer as long as the server may take to send one. A body the size of a
// report's hand-in passes, so that the server's own limits and refusals
// hold for it and for every other.
TEST(ProxyBlock, TheAdminGuidesTimesAndSizesFitTheServers)
{
    std::ifstream in(TAMREL_ADMIN_GUIDE, std::ios::binary);
    const std::string guide{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t from = guide.find("```nginx\n");
    ASSERT_NE(from, std::string::npos) << "no nginx block in " << TAMREL_ADMIN_GUIDE;
    const std::string block = guide.substr(from, guide.find("```\n", from + 9) - from);
    // Every value of `directive` in the block, in seconds ("10s", "1m") or,
    // for a size, in bytes ("8k", "101m").
    const auto valuesOf = [&block](const std::string& directive, bool size) {
        std::vector<long> values;
        const std::regex line("\\b" + directive + " ([0-9]+)([smk]?);");
        for (auto at = std::sregex_iterator(block.begin(), block.end(), line); at != std::sregex_iterator();
             ++at) {
            const std::string unit = (*at)[2];
            const long scale = unit == "k" ? 1024 : unit != "m" ? 1 : size ? 1024 * 1024 : 60;
            values.push_back(std::stol((*at)[1]) * scale);
        }
        return values;
    };
    const HttpLimits server;
    enum class Fits { Equal, AtLeast };
    struct Case {
        const char* directive;
        long servers;
        Fits fits;
    };
    const Case cases[] = {
        {"client_header_timeout", static_cast<long>(server.firstHead.count()), Fits::Equal},
        {"client_body_timeout", static_cast<long>(server.body.count()), Fits::Equal},
        {"client_max_body_size",
         static_cast<long>(MAX_REPORT_FILES * std::size_t(ServeOptions{}.reportMb) * 1024 * 1024 +
                           REPORT_FORM_BYTES),
         Fits::AtLeast},
        {"proxy_send_timeout", static_cast<long>(server.body.count()), Fits::AtLeast},
        {"proxy_read_timeout", static_cast<long>(server.write.count()), Fits::AtLeast},
    };
    for (const Case& c : cases) {
        const std::vector<long> values =
            valuesOf(c.directive, std::string_view(c.directive).ends_with("_size"));
        EXPECT_FALSE(values.empty()) << c.directive << " is not in the guide's block";
        for (const long value : values) {
            if (c.fits == Fits::Equal) {
                EXPECT_EQ(value, c.servers) << c.directive;
            } else {
                EXPECT_GE(value, c.servers) << c.directive;
            }
        }
    }
}

}  // namespace
