// /healthz as things are at the moment it is asked, over real HTTP against
// a real server whose set, database and reports are on a small disk of the
// test's own (a tmpfs, in a mount namespace of this process): a full disk,
// an immutable database, a key gone and an unwritable reports' folder each
// answered 503 within a second with its reason, and 200 within a second of
// the mend; a report refused for the full disk is a line of the journal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "class-set/core/class_set.h"
#include "raw_client.h"
#include "server_process.h"
#include "server_support.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Whether main could give this process mounts of its own.
bool OWN_MOUNTS = false;

constexpr std::chrono::milliseconds WITHIN{1000};
constexpr const char* DISK_SIZE = "size=80m";  // over the server's floor of 64 MB
constexpr const char* BOUNDARY = "----tamrelHealthBoundary";
const std::string PDF = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";

// The file's immutable flag set or cleared, as chattr +i and -i do.
bool SetImmutable(const fs::path& path, bool immutable)
{
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (file < 0) {
        return false;
    }
    int flags = 0;
    bool done = ioctl(file, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(file);
    return done;
}

// Writes into `path` until the disk refuses a byte more.
void FillDisk(const fs::path& path)
{
    std::ofstream filler(path, std::ios::binary);
    const std::string block(1 << 20, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) { }
    filler.close();
    std::ofstream tail(path, std::ios::binary | std::ios::app);
    while (tail.put('x') && tail.flush()) { }
}

struct Health {
    int status = 0;
    std::string body;
};

// A server whose set, database and reports are on a tmpfs of the test's own.
class HealthNow : public testing::Test {
protected:
    void SetUp() override
    {
        if (!OWN_MOUNTS) {
            GTEST_SKIP() << "no mount namespace of its own here (not root?)";
        }
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        const ClassSet made = MakeSet(std::string("health-") + info->name(), "", 3);
        disk_ = made.folder.parent_path() / "disk";
        fs::create_directories(disk_);
        if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, DISK_SIZE) != 0) {
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
        }
        mounted_ = true;
        set_ = {disk_ / "set", made.key};
        fs::copy(made.folder, set_.folder, fs::copy_options::recursive);
        server_ = std::make_unique<ServerProcess>(std::vector<std::string>{
            "--set", ToolPath(set_.folder), "--listen", "127.0.0.1:0", "--requests-per-second", "1000"});
        ASSERT_TRUE(server_->Started()) << server_->Printed();
    }

    void TearDown() override
    {
        if (server_) {
            server_->Stop(SIGKILL);
            server_.reset();
        }
        if (mounted_) {
            EXPECT_EQ(umount2(disk_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        }
    }

    Health Ask() const
    {
        const auto answer = ClientFrom(server_->Output().port)->Get("/healthz");
        return answer ? Health{answer->status, answer->body} : Health{-1, httplib::to_string(answer.error())};
    }

    // Polls until /healthz answers `status` with `says` in its body: the
    // seconds it took, or a failure with the last answer after WITHIN.
    double Until(int status, const std::string& says, const std::string& what) const
    {
        const auto from = Clock::now();
        Health last;
        while (Clock::now() - from <= WITHIN) {
            last = Ask();
            if (last.status == status && last.body.find(says) != std::string::npos) {
                return std::chrono::duration<double>(Clock::now() - from).count();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << what << ": not " << status << " \"" << says << "\" within " << WITHIN.count()
                      << " ms; the last answer: " << last.status << " " << last.body;
        return -1;
    }

    fs::path disk_;
    bool mounted_ = false;
    ClassSet set_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(HealthNow, EachFaultIsSaidWithinASecondAndItsMendToo)
{
    ASSERT_GE(Until(200, "ok", "at the start"), 0);
    const fs::path db = disk_ / "set.sqlite";
    const fs::path reports = disk_ / "set.reports";
    const fs::path key = set_.folder / "answers.csv";
    struct Case {
        const char* what;
        std::function<bool()> fault;
        std::function<bool()> mend;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"an immutable database", [&] { return SetImmutable(db, true); },
         [&] { return SetImmutable(db, false); }, "database: " + db.string() + ": Operation not permitted"},
        {"a key gone",
         [&] {
             fs::rename(key, disk_ / "answers.csv.away");
             return true;
         },
         [&] {
             fs::rename(disk_ / "answers.csv.away", key);
             return true;
         },
         "key: "},
        {"a reports' folder that takes no file", [&] { return SetImmutable(reports, true); },
         [&] { return SetImmutable(reports, false); }, "reports: " + reports.string() + ": "},
        {"a disk under the floor",
         [&] {
             const fs::space_info space = fs::space(disk_);
             std::ofstream(disk_ / "filler", std::ios::binary)
                 << std::string(static_cast<std::size_t>(space.available - (32U << 20U)), 'x');
             return true;
         },
         [&] { return fs::remove(disk_ / "filler"); }, "disk: "},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.fault()) << c.what << ": " << std::strerror(errno);
        const double failed = Until(503, c.says, c.what);
        ASSERT_TRUE(c.mend()) << c.what << ": " << std::strerror(errno);
        const double mended = Until(200, "ok\n", std::string(c.what) + " mended");
        EXPECT_GE(failed, 0) << c.what;
        EXPECT_GE(mended, 0) << c.what;
        std::printf("%s: 503 after %.3f s, 200 after %.3f s of the mend\n", c.what, failed, mended);
    }
}

// The disk full to the last byte: the report is refused, the journal says
// so at error level, /healthz says which disk; freed, all is well again.
TEST_F(HealthNow, AReportRefusedForAFullDiskIsALineOfTheJournal)
{
    const auto client = ClientFrom(server_->Output().port, LoopbackAddress(10));
    Student student(*client, set_.key[0]);
    ASSERT_TRUE(student.SignIn()) << student.Failure();
    const auto right = student.HandIn(set_.key[0].variant.password);
    ASSERT_TRUE(right && right->status == 200);
    const auto me = student.Get("/me");
    ASSERT_TRUE(me && me->status == 200);
    const std::string csrf = FormValue(me->body, "csrf");

    FillDisk(disk_ / "filler");
    ASSERT_GE(Until(503, "disk: 0 MB free at " + disk_.string(), "the disk full"), 0);
    const std::string body = std::string("--") + BOUNDARY +
        "\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\n" + csrf + "\r\n--" + BOUNDARY +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\nContent-Type: "
        "application/pdf\r\n\r\n" +
        PDF + std::string(256 << 10, 'x') + "\r\n--" + BOUNDARY + "--\r\n";
    const auto refused = client->Post("/me/report", {{"Cookie", student.CookieHeader()}}, body,
                                      std::string("multipart/form-data; boundary=") + BOUNDARY);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503) << refused->body.substr(0, 500);
    EXPECT_TRUE(server_->WaitForPrinted(" error: the report of " + set_.key[0].variant.number +
                                            " could not be written to \"" + (disk_ / "set.reports").string() +
                                            "\"",
                                        std::chrono::milliseconds(2000)))
        << server_->Printed();

    fs::remove(disk_ / "filler");
    EXPECT_GE(Until(200, "ok\n", "the disk freed"), 0);
}

}  // namespace

int main(int argc, char** argv)
{
    // Before any thread: mounts of this process's own, gone with it.
    OWN_MOUNTS = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    signal(SIGPIPE, SIG_IGN);
    return RunServerTests(argc, argv);
}
