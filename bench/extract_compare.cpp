// Extraction against the archive tools of the machine, on three corpora in
// every format the installation unpacks:
//   npm-tree  the machine's own npm package (its files as installed),
//   mid-2000  2,000 files of 10 to 86 KB, about 98 MB in all,
//   big-500   one file of 500 MB;
// each as tar.gz, tar.zst and zip. For every corpus and format it prints the
// median wall time of the installation's extraction and of `tar`, `bsdtar`
// and `unzip` (where they read the format), runs interleaved (A B C A B C ...)
// so that a drift of the machine's speed hits all alike, and the ratio to the
// fastest tool. Every run is a process of its own, started the same way, into
// an empty folder on the same disk, after a sync. --runs rounds at least
// (5 by default), and as many more as give every cell a second of runs where
// the runs are short: the median of five runs of 50 ms swings with the
// machine's moment.
//
//   halvane_extract_bench [--work DIR] [--runs N] [--load N] [--only CORPUS]
//   halvane_extract_bench --extract ARCHIVE FOLDER   (one extraction, nothing printed)
//
// --work keeps the corpora between calls (default ./extract-bench-work);
// --load N starts N busy processes for the time of the measurement.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/extract.hpp"

namespace fs = std::filesystem;

namespace {

// ---- corpora ---------------------------------------------------------------------

// Text-like bytes that compress about three to one, quickly made.
struct Filler {
    // The seed is fixed, so the same calls give the same bytes in each run of the program. It must
    // not be 0: the three shift-and-xor steps of next() turn 0 into 0 again, and the stream would
    // never change.
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // Appends pieces until n bytes are reached. About one draw in four gives six printable
    // characters that compress badly, the others give a common word that compresses well; this mix
    // sets the compression ratio.
    void fill(std::string& out, size_t n) {
        static const char* words[] = {
            "const ",         "return ", "function",  "(x, y)", " => ",  "{\n  ", "}\n", "require(",
            "module.exports", " = ",     "undefined", "null",   "this.", "value", "; ",  "\n"};
        out.clear();
        out.reserve(n);
        while (out.size() < n) {
            uint64_t r = next();
            if ((r & 3) == 0) {
                for (int i = 0; i < 6 && out.size() < n; ++i)
                    out.push_back(static_cast<char>(33 + ((r >> (8 + i * 7)) % 90)));
            } else {
                // Bits 4 to 7 pick the word, apart from the two low bits that chose the branch.
                // The mask 15 fits the 16 entries of words exactly, so the two must change
                // together.
                out += words[(r >> 4) & 15];
            }
        }
        // The last word may run past n; this cuts the result to exactly n bytes, which callers use
        // as the entry's size.
        out.resize(n);
    }
};

// One archive entry. For a File, data is not the bytes themselves but what the corpus's content
// function needs to make them: a path on disk in npm_tree, a decimal size in mid_files and
// big_file. Only a Link's data goes into the archive as it stands.
struct Item {
    std::string name;
    enum Kind { File, Dir, Link } kind = File;
    std::string data;  // file content, or link target
    unsigned mode = 0644;
};

// Writes the items in their order. Each file's bytes come from content just before they are
// written, so only one file at a time is held in memory.
void write_archive(const fs::path& out, const std::string& format, const std::vector<Item>& items,
                   const std::function<void(const Item&, std::string&)>& content) {
    archive* a = archive_write_new();
    if (format == "zip") {
        archive_write_set_format_zip(a);
    } else {
        // Both tar formats share this container and differ only in the compression filter added
        // next. Any format name other than zip and tar.gz ends up as zstd.
        archive_write_set_format_pax_restricted(a);
        if (format == "tar.gz")
            archive_write_add_filter_gzip(a);
        else
            archive_write_add_filter_zstd(a);
    }
    // The archive grows under a temporary name and gets its real one at the end. main skips
    // archives that exist, so an interrupted build must not leave a partial file under the final
    // name.
    fs::path tmp = out;
    tmp += ".part";
    if (archive_write_open_filename(a, tmp.c_str()) != ARCHIVE_OK) {
        std::fprintf(stderr, "cannot write %s: %s\n", out.c_str(), archive_error_string(a));
        std::exit(2);
    }
    std::string data;
    for (const auto& it : items) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, it.name.c_str());
        archive_entry_set_perm(e, it.mode);
        // One fixed time for all entries, so the archive's metadata does not depend on when it was
        // built.
        archive_entry_set_mtime(e, 1700000000, 0);
        if (it.kind == Item::Dir) {
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_write_header(a, e);
        } else if (it.kind == Item::Link) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, it.data.c_str());
            archive_write_header(a, e);
        } else {
            // The whole content is made before the header, because the header carries the size and
            // is written first.
            content(it, data);
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
            archive_write_header(a, e);
            // Hands over at most 1 MiB per call. An empty file gets a header and no data.
            for (size_t at = 0; at < data.size(); at += 1 << 20)
                archive_write_data(a, data.data() + at, std::min<size_t>(1 << 20, data.size() - at));
        }
        archive_entry_free(e);
    }
    // Closing writes what is still buffered and the archive's end, so a full disk may show only
    // here. The rename below must come after it.
    if (archive_write_close(a) != ARCHIVE_OK) {
        std::fprintf(stderr, "cannot finish %s: %s\n", out.c_str(), archive_error_string(a));
        std::exit(2);
    }
    archive_write_free(a);
    fs::rename(tmp, out);
}

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Returns what the command printed, without trailing line ends, so that a printed path can be used
// directly. The exit status is ignored: a command that fails silently gives an empty string, which
// npm_tree and have read as "not there".
std::string run_text(const char* cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd, "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// A named set of entries with the function that turns a File item's data into bytes. The two
// belong together, as each corpus gives data its own meaning.
struct Corpus {
    std::string name;
    std::string what;
    std::vector<Item> items;
    std::function<void(const Item&, std::string&)> content;
};

std::optional<Corpus> npm_tree() {
    std::string root = run_text("npm root -g 2>/dev/null");
    fs::path npm = fs::path(root) / "npm";
    // The test for an empty root comes first: without it the path would be the relative "npm",
    // looked up in the current folder.
    if (root.empty() || !fs::is_directory(npm)) return std::nullopt;
    Corpus c{"npm-tree", "", {}, {}};
    // Names are taken relative to the parent folder, so each begins with "npm".
    fs::path base = npm.parent_path();
    size_t files = 0;
    // The iterator yields what lies below npm but not npm itself, so its entry is added by hand.
    c.items.push_back({"npm", Item::Dir, {}, 0755});
    for (auto it = fs::recursive_directory_iterator(npm); it != fs::recursive_directory_iterator(); ++it) {
        const auto& p = it->path();
        std::string rel = fs::relative(p, base).string();
        // symlink_status does not follow links, so a link to a folder is stored as a link and not
        // as a folder.
        auto st = it->symlink_status();
        unsigned mode = static_cast<unsigned>(st.permissions()) & 0777;
        if (fs::is_symlink(st))
            c.items.push_back({rel, Item::Link, fs::read_symlink(p).string(), 0777});
        else if (fs::is_directory(st))
            c.items.push_back({rel, Item::Dir, {}, mode});
        else if (fs::is_regular_file(st)) {
            // Only the path is kept here; content reads the file when an archive is built. Entries
            // that are neither link, folder nor regular file are passed over.
            c.items.push_back({rel, Item::File, p.string(), mode});
            ++files;
        }
    }
    c.what = std::to_string(files) + " files of " + npm.string();
    c.content = [](const Item& it, std::string& out) { out = slurp(it.data); };
    return c;
}

// Lists 40 folders of 50 files. The folders appear only inside the file names, without entries of
// their own, so the extractor has to create them.
Corpus mid_files() {
    Corpus c{"mid-2000", "2000 files of 10-86 KB", {}, {}};
    Filler f;
    uint64_t total = 0;
    for (int d = 0; d < 40; ++d) {
        std::string dir = "mid/d" + std::to_string(d);
        for (int i = 0; i < 50; ++i) {
            // The remainder runs from 0 to 77,823, so sizes go from 10,240 to 88,063 bytes.
            size_t size = 10 * 1024 + f.next() % (76 * 1024);
            total += size;
            c.items.push_back({dir + "/f" + std::to_string(i) + ".js", Item::File, std::to_string(size), 0644});
        }
    }
    c.what += ", " + std::to_string(total / 1000000) + " MB";
    // The lambda owns a copy of the generator, which runs on from file to file and from one
    // archive to the next. Files therefore differ in their bytes, while their sizes are the same
    // in every format.
    c.content = [f](const Item& it, std::string& out) mutable { f.fill(out, std::stoull(it.data)); };
    return c;
}

Corpus big_file() {
    Corpus c{"big-500", "one file of 500 MB", {}, {}};
    c.items.push_back({"big.bin", Item::File, std::to_string(500ull * 1000 * 1000), 0644});
    // A new Filler for each call starts from the same seed, so all three formats hold the same
    // bytes.
    c.content = [](const Item& it, std::string& out) { Filler().fill(out, std::stoull(it.data)); };
    return c;
}

// ---- timing ----------------------------------------------------------------------

double run_process(const std::function<int()>& child) {
    // The clock starts before the fork and stops after the wait, so starting and ending the
    // process count for every runner alike.
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    // _exit skips the flushing of stdio buffers. With a plain exit the child would print again
    // whatever table text the parent still had in its buffer.
    if (pid == 0) ::_exit(child());
    int status = 0;
    ::waitpid(pid, &status, 0);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A signal or a non-zero exit status becomes -1, which no real duration can be; main tests for
    // s < 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return s;
}

// Meant for the forked child only, since it changes the working folder and the output streams. It
// returns only on failure, with 126 or 127 as a shell would; on success the tool replaces the
// process. The commands name no target and unpack into cwd.
int exec_tool(const std::vector<std::string>& argv, const fs::path& cwd) {
    if (::chdir(cwd.c_str()) != 0) return 126;
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    // The pointers refer to the strings in argv, which live until execvp takes over. execvp needs
    // the closing null pointer.
    std::vector<char*> args;
    for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    return 127;
}

bool have(const char* tool) {
    return !run_text((std::string("command -v ") + tool + " 2>/dev/null").c_str()).empty();
}

// Every cell gets at least this much time of runs, within kMaxRounds rounds.
constexpr double kMinCellSeconds = 1.0;
// Caps the rounds worked out from the warm-up; a larger --runs still wins.
constexpr int kMaxRounds = 200;

// run is called in the forked child, and its result becomes the exit status, so 0 means success.
struct Runner {
    std::string name;
    std::function<int(const fs::path& archive, const fs::path& out)> run;
};

// Sorts its own copy, so the caller's times keep their order. For an even count it takes the upper
// of the two middle values: of six, the fourth. No values give -1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

std::string loadavg() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

// Builds the missing archives first, then starts the load processes, then measures, so that
// building is not slowed by the load.
int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--extract") {
        // One extraction into a folder emptied first, for timing from outside.
        fs::remove_all(argv[3]);
        auto r =
            halvane::extract::extract_package_archive(halvane::Context{}, argv[2], argv[3], fs::file_size(argv[2]));
        if (!r) std::fprintf(stderr, "%s\n", r.error().c_str());
        return r ? 0 : 1;
    }
    fs::path work = fs::current_path() / "extract-bench-work";
    int runs = 5;
    int load = 0;
    std::string only;
    // An option without its value falls through to the usage message. Text that is not a number
    // counts as 0, which becomes 1 for --runs.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--work" && i + 1 < argc)
            work = argv[++i];
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--load" && i + 1 < argc)
            load = std::max(0, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--work DIR] [--runs N] [--load N] [--only CORPUS]\n", argv[0]);
            return 2;
        }
    }
    fs::create_directories(work);
    // The path must be absolute, because exec_tool changes the folder before the tool opens the
    // archive.
    work = fs::canonical(work);

    std::vector<Corpus> corpora;
    if (auto npm = npm_tree())
        corpora.push_back(std::move(*npm));
    else
        std::fprintf(stderr, "no npm installation found: the npm-tree corpus is left out\n");
    corpora.push_back(mid_files());
    corpora.push_back(big_file());
    const std::vector<std::string> formats = {"tar.gz", "tar.zst", "zip"};

    for (const auto& c : corpora) {
        if (!only.empty() && c.name != only) continue;
        for (const auto& f : formats) {
            fs::path arc = work / (c.name + "." + f);
            // Archives from earlier calls are used again. After a change to a corpus or to
            // write_archive, the old ones must be deleted from the work folder to take effect.
            if (fs::exists(arc)) continue;
            std::fprintf(stderr, "building %s ...\n", arc.c_str());
            write_archive(arc, f, c.items, c.content);
        }
    }

    // Each runner extracts one archive into an empty folder.
    std::vector<Runner> all = {
        {"halvane",
         [](const fs::path& arc, const fs::path& out) {
             auto r = halvane::extract::extract_package_archive(halvane::Context{}, arc.string(), out.string(),
                                                                fs::file_size(arc));
             if (!r) std::fprintf(stderr, "halvane: %s\n", r.error().c_str());
             return r ? 0 : 1;
         }},
    };
    bool tar = have("tar"), bsdtar = have("bsdtar"), unzip = have("unzip");
    // Turns a function that builds a command line into a Runner's run; the archive's path is
    // filled in at each run.
    auto tool = [](std::function<std::vector<std::string>(const fs::path&)> argv) {
        return [argv](const fs::path& arc, const fs::path& out) { return exec_tool(argv(arc), out); };
    };

    std::vector<pid_t> burners;
    for (int i = 0; i < load; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // volatile keeps the compiler from dropping a loop whose result nobody reads.
            volatile uint64_t x = 0;
            while (true) x = x * 6364136223846793005ull + 1;
        }
        burners.push_back(pid);
    }

    std::printf(
        "extraction against the machine's tools: median of interleaved runs (at least %d, and at least %.0f s "
        "of runs per cell), seconds; %ld cores, load average %s at start, %d busy processes started\n",
        runs, kMinCellSeconds, ::sysconf(_SC_NPROCESSORS_ONLN), loadavg().c_str(), load);
    for (const auto& c : corpora) std::printf("  %-9s %s\n", c.name.c_str(), c.what.c_str());
    std::printf("%-9s %-8s %5s %9s %9s %9s %9s   %-8s %s\n", "corpus", "format", "runs", "halvane", "tar", "bsdtar",
                "unzip", "fastest", "ratio");

    for (const auto& c : corpora) {
        if (!only.empty() && c.name != only) continue;
        for (const auto& f : formats) {
            fs::path arc = work / (c.name + "." + f);
            // halvane stays at index 0; the search for the fastest tool and the ratio below rely
            // on that.
            std::vector<Runner> rs = all;
            if (tar && f == "tar.gz")
                rs.push_back({"tar", tool([](const fs::path& a) {
                                  return std::vector<std::string>{"tar", "-xzf", a.string()};
                              })});
            if (tar && f == "tar.zst")
                rs.push_back({"tar", tool([](const fs::path& a) {
                                  return std::vector<std::string>{"tar", "--zstd", "-xf", a.string()};
                              })});
            // bsdtar recognises the format by itself, so one command serves all three.
            if (bsdtar)
                rs.push_back({"bsdtar", tool([](const fs::path& a) {
                                  return std::vector<std::string>{"bsdtar", "-xf", a.string()};
                              })});
            if (unzip && f == "zip")
                rs.push_back({"unzip", tool([](const fs::path& a) {
                                  return std::vector<std::string>{"unzip", "-q", "-o", a.string()};
                              })});
            std::vector<std::vector<double>> times(rs.size());
            bool failed = false;
            // The first round warms the caches; its shortest run sets how
            // many rounds follow, so that a corpus whose runs are short still
            // gives every cell at least kMinCellSeconds of runs.
            int rounds = runs;
            double shortest = -1;
            // One round more than rounds, as round 0 is not recorded. The limit is read anew each
            // time, so the value set after round 0 takes effect.
            for (int round = 0; round < rounds + 1 && !failed; ++round) {
                for (size_t k = 0; k < rs.size(); ++k) {
                    fs::path out = work / "out";
                    // Emptying the folder and syncing happen outside the timed part, so the disk
                    // work left by one runner is not charged to the next.
                    fs::remove_all(out);
                    fs::create_directories(out);
                    ::sync();
                    double s = run_process([&] { return rs[k].run(arc, out); });
                    if (s < 0) {
                        std::fprintf(stderr, "%s failed on %s\n", rs[k].name.c_str(), arc.c_str());
                        // One failure ends the measurement of this corpus and format, and its row
                        // is left out.
                        failed = true;
                        break;
                    }
                    if (round > 0)
                        times[k].push_back(s);
                    else if (shortest < 0 || s < shortest)
                        shortest = s;
                }
                // With 5 runs, a shortest time of 0.03 s gives 34 rounds, 2 s gives 1 and is
                // raised to 5, and 1 ms gives 1000 and is cut to 200. The inner max keeps the
                // upper bound from falling below the lower one, which std::clamp requires.
                if (round == 0 && shortest > 0)
                    rounds = std::clamp(static_cast<int>(std::ceil(kMinCellSeconds / shortest)), runs,
                                        std::max(runs, kMaxRounds));
            }
            fs::remove_all(work / "out");
            if (failed) continue;
            // Gives "-" for a tool that is not installed or was not given this format.
            auto cell = [&](const char* name) -> std::string {
                for (size_t k = 0; k < rs.size(); ++k)
                    if (rs[k].name == name) {
                        char buf[32];
                        std::snprintf(buf, sizeof buf, "%.3f", median(times[k]));
                        return buf;
                    }
                return "-";
            };
            double best = -1;
            std::string best_name;
            // Starts at 1 to leave halvane out. A ratio of 1.20 means it took 20 % longer than the
            // best tool; without any tool the name stays empty and the ratio prints as 0.00.
            for (size_t k = 1; k < rs.size(); ++k) {
                double m = median(times[k]);
                if (best < 0 || m < best) {
                    best = m;
                    best_name = rs[k].name;
                }
            }
            double ours = median(times[0]);
            std::printf("%-9s %-8s %5d %9s %9s %9s %9s   %-8s %.2fx\n", c.name.c_str(), f.c_str(), rounds,
                        cell("halvane").c_str(), cell("tar").c_str(), cell("bsdtar").c_str(), cell("unzip").c_str(),
                        best_name.c_str(), best > 0 ? ours / best : 0.0);
            std::fflush(stdout);
        }
    }
    // Read before the busy processes are killed, so it still includes them. They loop forever and
    // end only by the signal.
    std::printf("load average %s at end\n", loadavg().c_str());
    for (pid_t pid : burners) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return 0;
}
