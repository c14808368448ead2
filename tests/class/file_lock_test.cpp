// The key's lock: threads that each open it anew shut each other out, and
// the file is gone once the last holder lets go.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "class-set/core/class_set.h"

namespace fs = std::filesystem;

namespace {

// Each thread adds one per turn, so the counter must end at 8 * 200 = 1600.
constexpr int THREADS = 8;
constexpr int TURNS = 200;

// A file that cannot be opened or is empty reads as 0, so a lost counter shows up as a low total.
int ReadCount(const fs::path& file)
{
    std::ifstream in(file);
    int count = 0;
    in >> count;
    return count;
}

TEST(FileLock, ShutsOutOthersAndLeavesNoFile)
{
    const fs::path folder =
        fs::temp_directory_path() / ("tamrel-lock-" + std::to_string(std::random_device{}()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path lockFile = folder / "answers.csv.lock";
    const fs::path counter = folder / "count";
    std::ofstream(counter) << 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int turn = 0; turn < TURNS; ++turn) {
                // Held until the end of the turn, so reading and writing back are one step;
                // without it two threads could both read 5 and both write 6. The temporary stream
                // below closes at the end of its statement, before the lock is let go.
                const FileLock lock(lockFile);
                const int count = ReadCount(counter);
                std::ofstream(counter, std::ios::trunc) << count + 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(ReadCount(counter), THREADS * TURNS);
    EXPECT_FALSE(fs::exists(lockFile));
    fs::remove_all(folder);
}

}  // namespace
