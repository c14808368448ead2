// Times Tamrel1.exe against the bare program, in alternating runs under
// Wine: start until the window is shown with the focus in its edit; Enter
// until the box is shown; WM_CLOSE until the process has ended.
// Usage: bench_measure TAMREL1.EXE BARE.EXE [RUNS]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The closing zero makes the codes a C string for WM_SETTEXT, and sizeof PASSWORD - 1 is then the
// number of characters.
const char PASSWORD[] = {BENCH_PASSWORD_CODES, '\0'};
// Bounds each poll and each wait on a process, so a program that hangs fails its run instead of
// blocking the bench.
constexpr DWORD TIMEOUT_MS = 10000;

// The durations of one run, in milliseconds. They count only where MeasureOnce returned true; a
// stage not reached leaves its 0.
struct Sample {
    double start = 0;
    double box = 0;
    double close = 0;
};

// Milliseconds from the performance counter, whose frequency does not change while the system runs
// and so is read once. At 10,000,000 ticks a second, 25,000 ticks are 2.5 ms.
double Now()
{
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(frequency);
}

// Polls without sleeping, so that the moment is not rounded to a timer tick;
// yields so that the programs measured keep the processor they share.
template <typename Condition>
bool Poll(Condition condition)
{
    const double deadline = Now() + TIMEOUT_MS;
    while (!condition()) {
        if (Now() > deadline)
            return false;
        SwitchToThread();
    }
    return true;
}

// Carries the criteria and the result through the single LPARAM that EnumWindows hands to Match. A
// null owner accepts a window whatever its owner.
struct Search {
    DWORD processId;
    HWND owner;
    const char* className;
    HWND found;
};

BOOL CALLBACK Match(HWND hwnd, LPARAM data)
{
    auto* search = reinterpret_cast<Search*>(data);
    char name[64] = "";
    GetClassNameA(hwnd, name, sizeof name);
    DWORD processId = 0;
    GetWindowThreadProcessId(hwnd, &processId);
    // Visibility is part of the match because a window exists before it is shown, and the timings
    // end at the showing.
    if (processId == search->processId && std::string(name) == search->className && IsWindowVisible(hwnd) &&
        (search->owner == nullptr || GetWindow(hwnd, GW_OWNER) == search->owner)) {
        search->found = hwnd;
        // FALSE ends the enumeration, so the first match is the one kept.
        return FALSE;
    }
    return TRUE;
}

HWND FindVisible(DWORD processId, const char* className, HWND owner)
{
    // The search can live on the stack, as EnumWindows returns only after its last call to Match.
    Search search{processId, owner, className, nullptr};
    EnumWindows(Match, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// GetFocus sees only the calling thread's focus, so that of another process is read through
// GetGUIThreadInfo, which needs cbSize set beforehand.
HWND FocusOf(DWORD threadId)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(threadId, &info) ? info.hwndFocus : nullptr;
}

// Runs the program once through all stages. True only where the process ended by itself after
// WM_CLOSE; otherwise `error` names the stage that failed. Past a successful start, both paths
// leave the process handles closed.
bool MeasureOnce(const std::string& program, Sample& sample, std::string& error)
{
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Quoted so that a path with spaces stays one argument, and a string of its own because
    // CreateProcessA takes a writable buffer.
    std::string commandLine = "\"" + program + "\"";
    HWND window = nullptr;
    HWND edit = nullptr;

    const double started = Now();
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        error = "cannot start " + program;
        return false;
    }
    const bool shown = Poll([&] {
        // A window once found is kept, so later polls only look for its edit and the focus. Both
        // class names are tried, which lets the same code time either program.
        window = window != nullptr ? window : FindVisible(process.dwProcessId, "Tamrel1", nullptr);
        window = window != nullptr ? window : FindVisible(process.dwProcessId, "Bare", nullptr);
        edit = window == nullptr ? nullptr : FindWindowExA(window, nullptr, "Edit", nullptr);
        return edit != nullptr && FocusOf(process.dwThreadId) == edit;
    });
    sample.start = Now() - started;

    HWND box = nullptr;
    bool boxShown = false;
    if (shown) {
        // Sent, not posted, so the text is in place before the caret is moved behind it; Enter
        // must land after the password. Neither step is timed.
        SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(PASSWORD));
        SendMessageA(edit, EM_SETSEL, sizeof PASSWORD - 1, sizeof PASSWORD - 1);
        const double entered = Now();
        // Posted, because the bare program opens its modal box while handling this key: a sent
        // message would not return until the box was closed.
        PostMessageA(edit, WM_CHAR, '\r', 1);
        // #32770 is the system's class for dialog boxes, message boxes included; asking for the
        // owner ties the box to this window.
        boxShown =
            Poll([&] { return (box = FindVisible(process.dwProcessId, "#32770", window)) != nullptr; });
        sample.box = Now() - entered;
    }
    bool closed = false;
    if (boxShown) {
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        Poll([&] { return !IsWindow(box) && GetWindowTextLengthA(edit) == 0; });
        const double closing = Now();
        PostMessageA(window, WM_CLOSE, 0, 0);
        // A process handle is signalled when the process has ended; any other result, a timeout
        // included, counts as not closed.
        closed = WaitForSingleObject(process.hProcess, TIMEOUT_MS) == WAIT_OBJECT_0;
        sample.close = Now() - closing;
    }
    // Every stage that failed after the start comes here. The process is killed so that it cannot
    // disturb the next run, and waited for because TerminateProcess returns before the end is
    // complete.
    if (!closed) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, TIMEOUT_MS);
        error = program + (shown ? (boxShown ? ": did not end" : ": no box") : ": no focused window");
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return closed;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 1, 2, 4, 9 gives 3.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double FileSize(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
    return static_cast<double>(data.nFileSizeLow);
}

// The pointer to member lets one loop in main report each timing; `target` is the highest ratio of
// Tamrel1 to bare that still passes.
struct Row {
    const char* name;
    double Sample::*field;
    double target;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: bench_measure TAMREL1.EXE BARE.EXE [RUNS]\n", stderr);
        return 2;
    }
    // Index 0 is Tamrel1 and 1 the bare program, here as in `samples`, `values` and `sizes`.
    const std::string programs[2] = {argv[1], argv[2]};
    // With an odd number of runs the median is a time really measured, not an average of two.
    const int runs = argc > 3 ? std::atoi(argv[3]) : 21;
    std::vector<Sample> samples[2];
    // One warm-up run each, then alternating runs.
    for (int run = -1; run < runs; ++run) {
        // Run 0 takes Tamrel1 first and run 1 the bare program; -1 % 2 is -1 in C++, so the
        // warm-up starts with the bare one as well.
        for (int which = 0; which < 2; ++which) {
            // Alternate which of the two goes first, too.
            const int p = (run % 2 == 0) ? which : 1 - which;
            Sample sample;
            std::string error;
            if (!MeasureOnce(programs[p], sample, error)) {
                std::fprintf(stderr, "bench: %s\n", error.c_str());
                return 1;
            }
            // The warm-up's times are dropped, but its failure still ends the bench.
            if (run >= 0)
                samples[p].push_back(sample);
        }
    }

    const Row rows[] = {
        {"start to focused window", &Sample::start, 1.05},
        {"Enter to box shown", &Sample::box, 1.05},
        {"WM_CLOSE to process ended", &Sample::close, 1.05},
    };
    bool met = true;
    std::printf("%-28s %12s %12s %8s %8s\n", "median of runs", "Tamrel1", "bare", "ratio", "target");
    for (const auto& row : rows) {
        std::vector<double> values[2];
        for (int p = 0; p < 2; ++p)
            for (const auto& s : samples[p])
                values[p].push_back(s.*row.field);
        const double tamrel = Median(values[0]);
        const double bare = Median(values[1]);
        const double ratio = tamrel / bare;
        // One miss keeps `met` false for good. 10.4 ms against 10.0 ms is 1.04 and passes a target
        // of 1.05.
        met = met && ratio <= row.target;
        std::printf("%-28s %9.2f ms %9.2f ms %8.3f %8.2f\n", row.name, tamrel, bare, ratio, row.target);
    }
    const double sizes[2] = {FileSize(programs[0]), FileSize(programs[1])};
    const double sizeRatio = sizes[0] / sizes[1];
    met = met && sizeRatio <= 1.25;
    std::printf("%-28s %9.0f  B %9.0f  B %8.3f %8.2f\n", "size of the executable", sizes[0], sizes[1],
                sizeRatio, 1.25);
    std::printf("%d alternating runs each; %s\n", runs, met ? "every target met" : "a target missed");
    // A missed target shows only in the printed line; the exit codes 1 and 2 stand for a failed
    // run and wrong usage.
    return 0;
}
